#include "shell/EditedGroup.h"

namespace {
igclass* g_editedGroup = nullptr;
bool g_creatingGroup = false;
}  // namespace

igclass* GetEditedGroup() { return g_editedGroup; }

EditedGroupHold::EditedGroupHold(igclass* group) : m_hold(IgRef::Hold(group)), m_previous(g_editedGroup)
{
    g_editedGroup = group;
}

EditedGroupHold::~EditedGroupHold() { g_editedGroup = m_previous; }

bool IsCreatingGroup() { return g_creatingGroup; }

void SetCreatingGroup(bool on) { g_creatingGroup = on; }
