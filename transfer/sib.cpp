// News server records: the list and the stored form.
#include "transfer/sib.h"

std::atomic<int> g_SibGuard{0};

sib::sib() = default;
sib::~sib() = default;
void sib::Append() {}
void sib::SetDefaults() {}
sib* GetSibList() { return nullptr; }
sib* GetCurrentSib() { return nullptr; }
int GetCurrentSibId() { return -1; }
void SetCurrentSib(sib*) {}
sib* FindSib(int) { return nullptr; }
int CountSibs() { return 0; }
bool AnySibHasAddress() { return false; }
int NewSibId() { return 0; }
void FreeSibList() {}
unsigned char* WriteSibRecords(int*, int*, int*) { return nullptr; }
int ReadSibRecords(const unsigned char*, int) { return 0; }
void DecodeOldSibInfo(const unsigned char*) {}
void ResetSibByteCounts() {}
