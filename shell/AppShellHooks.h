#pragma once
// What the shell installs into the engine at start-up: the answers the lower
// layers' seams ask of the parts above them (core's CoreHooks, the server
// section of the configuration, storage's StorageHooks, the decoder's and the
// transfer layer's hooks) and the sink that puts the program's status texts
// on its main task-status line. The frame's command sink and the window
// services are installed by the window side.

// Installs the shell's implementation of every engine seam. Idempotent; call
// it before the configuration is loaded.
void InstallShellHooks();
// Restores the seams' defaults (shutdown, tests). The server section stays
// registered: the configuration is saved once more on the way out.
void RemoveShellHooks();
