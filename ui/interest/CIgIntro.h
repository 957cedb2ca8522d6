#pragma once
// The tutorial that makes the first interest group: eight pages explaining
// and setting the group's name, type, files, newsgroups and filters, over the
// new group under edit. Run it while the creating flag is set
// (GroupCreationWizard.h does).
#include "ui/interest/GroupSheet.h"

class CIgwFin;
class CIgwHdBdy;
class CIgwI1;
class CIgwI2;

class CIgIntro : public GroupSheet
{
    Q_OBJECT
public:
    explicit CIgIntro(igclass* group, QWidget* parent = nullptr);
    CIgwI1* NamePage() const { return m_name; }
    CIgwHdBdy* TypePage() const { return m_type; }
    CIgwI2* FilesPage() const { return m_files; }
    CIgwFin* LastPage() const { return m_last; }

private:
    CIgwI1* m_name;
    CIgwHdBdy* m_type;
    CIgwI2* m_files;
    CIgwFin* m_last;
};
