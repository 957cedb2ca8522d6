/*
 * Grants each request with a constant and leaves stored files unconverted.
 */
#include "settings/ProtectionPlaceholders.h"

int PasswordAvailable() { return 1; }

void SetGroupEncryption(igclass* /*group*/, bool /*on*/) {}

bool CanOpenInbox() { return true; }

bool CanOpenOutbox() { return true; }
