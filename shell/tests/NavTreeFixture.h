#pragma once
// Groups and servers for the navigation tree's tests: a fresh data folder
// (the group model's fixture), interest groups, file folders, search groups
// and servers with subscribed newsgroups made in memory and listed.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/TextUtil.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "transfer/sib.h"

namespace nav_test {

class NavFixture : public ig_test::IgFixture
{
protected:
    void TearDown() override
    {
        igDeleteAll();
        FreeSibList();
        IgFixture::TearDown();
    }

    // A listed group of kind with name; folder made when asked.
    igclass* Group(int kind, const char* name, bool folder = false)
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(name);
        group->kind = kind;
        group->listStale = 0;
        if (folder) {
            EXPECT_TRUE(group->CreateFolder());
        }
        return igInsert(std::move(group));
    }

    sib* Server(int id, const char* address, const char* nickname = "")
    {
        auto* server = new sib;
        server->id = id;
        std::snprintf(server->address, sizeof server->address, "%s", address);
        std::snprintf(server->nickname, sizeof server->nickname, "%s", nickname);
        server->Append();
        server->groupVectorStale = false;
        return server;
    }

    // Subscribes server to newsgroup id under name: the subscription bit, the
    // entry of its sorted vector (appended: callers add in order) and the
    // subscribed-newsgroup group.
    igclass* Subscribe(sib* server, int newsgroup, const char* name, uint32_t flags = 0, bool folder = false)
    {
        auto group = std::make_unique<igclass>(0);
        group->InitSubscribed(server->id, newsgroup);
        char full[300];
        std::snprintf(full, sizeof full, "%s  (%s)", name, SibDisplayName(server));
        CopyString(group->name, full, sizeof group->name);
        group->listStale = 0;
        if (folder) {
            EXPECT_TRUE(group->CreateFolder());
        }
        igclass* listed = igInsert(std::move(group));
        server->subscribed.SetGrow(newsgroup, 64);
        SibGroupEntry entry;
        entry.newsgroupId = newsgroup;
        entry.flags = flags;
        entry.group = listed;
        CopyString(entry.name, name, sizeof entry.name);
        server->groupVector.push_back(entry);
        return listed;
    }
};

}  // namespace nav_test
