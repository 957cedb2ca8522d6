#pragma once
// The windows of the first-start chain (shell/AppFirstStart.h): the initial
// list question, the box while the default list loads, the frame's list
// fetch, the initial subscription and the initial-headers question.
class QWidget;
class sib;

// Installs them for DefaultFirstStartSteps; call once at start-up, on the
// window thread. Their parent is the main frame.
void InstallProgramFirstStartWindows();

// The subscription dialog for server, run modally (the initial subscription).
void RunNewsgroupSubscriptionDialog(sib* server, QWidget* parent);
