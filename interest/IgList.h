#pragma once
// The inside of the group list for the group model's own files: the object's
// list fields are reached only here, under the "iglists" lock.
class igclass;

class IgList
{
public:
    // Called by the destructor: a group destroyed while still listed (only at
    // shutdown or by a test) is unlinked first.
    static void ForgetDestroyed(igclass* group);
    // Finishes the removal of a group that is no longer listed or held:
    // closes its base, deletes what the program made in its folder, forgets
    // its newsgroups' mark files and destroys it. No lock may be held.
    static void CompleteRemoval(igclass* group);
};
