#pragma once
// The news-server records' part of "Vantle.cfg" (tags 87, 88, 89 and 115, or
// the old top-level tags). The records and their codec live with the server
// records; the configuration reads, writes and resets them through the section
// registered here. The program registers it at start-up, before the first
// load. Until one is registered the configuration has no servers: a load reads
// none, a new installation gets none, and since a configuration without a
// server address is never stored, a save writes nothing.
//
// Every call is made with the configuration lock held.

class CfgServerSection
{
public:
    virtual ~CfgServerSection() = default;

    // Unlinks and frees every server; the list is empty afterwards.
    virtual void Free() {}
    // Reads the servers from a loaded configuration list (the list is empty
    // before). 1 when a server with an address was read, 0 when the stored
    // servers are missing or damaged.
    virtual int Read(const unsigned char* /*list*/, int /*listSize*/) { return 1; }
    // Resets the interval byte counters whose reset time has come (at load).
    virtual void ResetByteCounts() {}
    // Adds the one empty server of a new installation and makes it current; it
    // takes both search roles.
    virtual void AddFirstServer() {}
    // True when some server has a non-empty address.
    virtual bool AnyHasAddress() { return false; }
    // True when the first server has a non-empty address.
    virtual bool FirstHasAddress() { return false; }
    // The servers as a nested TIO list in a new allocation that the caller frees
    // with memfree; length (end byte included), the current id and the count of
    // servers. Null (length and count 0, current id -1) for no servers.
    virtual unsigned char* Write(int* length, int* currentId, int* count)
    {
        *length = 0;
        *currentId = -1;
        *count = 0;
        return nullptr;
    }
    // Gives the search roles their servers: the server named by a pending
    // role text takes the role (the text is cleared), else the first server
    // when none has it.
    virtual void InitSearchRoles() {}
};

// Registers section (null restores the empty default). The object must
// outlive its registration and every load or save that may still use it.
void RegisterCfgServerSection(CfgServerSection* section);
// The registered section, or the default; never null.
CfgServerSection& GetCfgServerSection();
