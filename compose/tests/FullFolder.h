#pragma once
// A folder where no new file can be written: a small tmpfs mounted there and
// filled to the last byte when the test may mount one, else a folder without
// write permission. The files put there before Fill stay readable.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

class FullFolder
{
public:
    explicit FullFolder(std::string path) : m_path(std::move(path))
    {
        std::filesystem::create_directories(m_path);
        m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
    }
    ~FullFolder()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
        else
            ::chmod(m_path.c_str(), 0700);
    }
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    bool IsTmpfs() const { return m_mounted; }
    // Takes the last free byte (tmpfs) or the write permission (else).
    void Fill()
    {
        if (!m_mounted) {
            ::chmod(m_path.c_str(), 0500);
            return;
        }
        const std::string filler = m_path + "/filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return;
        const std::vector<char> block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }

private:
    std::string m_path;
    bool m_mounted = false;
};
