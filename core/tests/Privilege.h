#pragma once
// Tests that depend on who runs them.
//
// Root reads, writes and enters whatever it likes, so a test of what the
// program does when a file or folder refuses it would pass for nothing as
// root. Such a step runs inside a WithoutFileOverrides: as root, the calling
// thread sets aside the capabilities that see past file permissions
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER) until the guard ends,
// so the owner's permission bits bind it as they bind any user. Capabilities
// are per thread: threads started inside the guard inherit the reduced set,
// those running already keep theirs. As any other user the guard does nothing.
//
// A test that needs root (to mount a file system, to run a peer as another
// user) begins with REQUIRE_ROOT(why): skipped for a developer, failed with
// CI=true, where the tests run as root.
//
// Header only, so every test executable can include it.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "core/tests/OutsideTools.h"

namespace privilege {

class WithoutFileOverrides
{
public:
    WithoutFileOverrides()
    {
        if (::geteuid() != 0)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        m_dropped = ::syscall(SYS_capset, &header, reduced) == 0;
    }

    ~WithoutFileOverrides()
    {
        if (!m_dropped)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, m_saved);
    }

    WithoutFileOverrides(const WithoutFileOverrides&) = delete;
    WithoutFileOverrides& operator=(const WithoutFileOverrides&) = delete;

    // True when file permissions bind the calling thread: not root, or root
    // with the overrides set aside.
    bool Binding() const { return ::geteuid() != 0 || m_dropped; }

private:
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

}  // namespace privilege

// Ends the test (skip, or failure under CI=true) unless it runs as root. why
// says what root is needed for; it may be a chain of << operands.
#define REQUIRE_ROOT(why) REQUIRE_CONDITION(::geteuid() == 0, "root privileges, " << why)

// Binds file permissions on this thread for the rest of the scope, and ends
// the test (as REQUIRE_CONDITION) when they cannot be made to bind.
#define BIND_FILE_PERMISSIONS()                                                                                        \
    const ::privilege::WithoutFileOverrides withoutFileOverrides_;                                                     \
    REQUIRE_CONDITION(withoutFileOverrides_.Binding(), "file permissions that bind root (capset refused)")
