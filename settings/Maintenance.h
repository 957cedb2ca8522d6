#pragma once
// The daily maintenance. The expiration thread, started with the program, runs
// one maintenance pass a day: at the configured minute, when the user asks for
// it, or as a catch-up when a scheduled run was missed. A pass expires old
// group messages, old pending parts, old entries of the duplicate databases
// and sent outbox messages; each step is its data owner's, this decides when
// the pass runs, in which order, and how long it waits for the disk to be
// quiet.
//
// Every clock, wait, program flag and step goes through MaintenanceSeam, so
// that tests run the thread and the pass on a manual clock.
//
// Settings: tag 455 the time of day (hours since midnight, the pass starts in
// that minute), tag 456 the local time the last pass ended (0 never), tag 457
// the catch-up switch.

class MaintenanceSeam
{
public:
    virtual ~MaintenanceSeam() = default;

    // ---- Clocks (seconds since 1 January of year 0, as core/Dates.h) ---------
    virtual double UtcNow();
    virtual double LocalNow();

    // ---- Waits and program state --------------------------------------------
    // Waits at most ms milliseconds on the thread's condition; a wake (the
    // run-now request, the stop) ends it early. False when the program is
    // stopping, at the start or at the end of the wait.
    virtual bool Wait(int ms);
    // The program is terminating or stopping, or the thread's row was joined.
    virtual bool IsStopping();
    // Background work is allowed (dialogs clear it while they run).
    virtual bool IsBackgroundAllowed();
    // The program is quiet enough for background work (IsQuietForBackground).
    virtual bool IsQuiet();
    // Seconds since the user's last command.
    virtual double IdleSeconds();
    // The UTC time at which the main frame was created; negative while the
    // program has no frame.
    virtual double FrameCreatedUtc();
    // The message list view exists.
    virtual bool IsMessageListReady();
    // One line of the start-up log.
    virtual void StartupLine(const char* text);

    // ---- The steps of a pass ------------------------------------------------
    // Expires every group's messages: 1 when every group was handled, 0 when
    // some group must be tried again.
    virtual int ExpireGroups();
    virtual void ExpirePendingParts();
    // The duplicate file-name and file-signature databases.
    virtual void ExpireDuplicateFiles();
    virtual void ExpireDuplicateMessages();
    virtual void ExpireOutbox();
};

// Installs seam (null restores the program's own answers). The object must
// outlive its installation and every call that may still run through it.
void InstallMaintenanceSeam(MaintenanceSeam* seam);
// The installed seam, or the program's own; never null.
MaintenanceSeam& GetMaintenanceSeam();

// The window side records the main frame's creation (UTC) before the
// thread's first check; the thread waits 90 s from there before its first pass.
void SetMainFrameCreated(double utc);

// "Start maintenance tasks now": raises the run-now flag and wakes the
// thread. The flag is lowered after the pass it started.
void RequestMaintenanceNow();
bool IsMaintenanceRequested();

// What the due rule looks at, all times in seconds.
struct MaintenanceMoment
{
    bool runNow = false;
    double timeOfDay = 2.0;  // hours since midnight (tag 455)
    double localNow = 0;
    double lastRun = 0;    // local time the last pass ended, 0 never (tag 456)
    bool catchUp = false;  // tag 457
    double uptime = 0;     // UTC now less the frame's creation
    double idle = 0;       // seconds since the user's last command
};
// A pass is due: the run-now flag, the configured minute of the local day,
// or the catch-up rule (a day less an hour since the last run, 10 minutes
// of uptime, and three days since, 90 minutes of uptime or 10 idle minutes).
bool IsMaintenanceDue(const MaintenanceMoment& moment);

// One maintenance pass; true when it ran to its end, false when it stopped
// because the program is closing. Its messages go to the event log.
bool MaintenancePass();
// The expiration thread's body: returns when the program stops.
void ExpirationThread();

// Row 4 of the worker table: start, wake and join.
bool StartExpirationThread();
void WakeExpirationThread();
bool JoinExpirationThread(unsigned timeoutMs);
