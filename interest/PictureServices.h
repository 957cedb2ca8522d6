#pragma once
// The picture services the group code uses: the colour probe and the
// thumbnail makers. They belong to the pictures subsystem, which installs its
// own at start-up; until it is built the defaults here stand in: every
// picture counts as having colour and no thumbnail maker exists, so
// MakeThumbnails makes none.
#include <cstdint>

class IgBase;
class Message;
class igclass;

class PictureServices
{
public:
    virtual ~PictureServices() = default;
    // Probe mode: non-zero when the JPEG picture has colour, 0 for a
    // grayscale picture or one that cannot be read.
    virtual int JpegToRgb(const char* /*path*/, IgBase* /*group*/) { return 1; }
    // Whether thumbnails can be made at all.
    virtual bool MakesThumbnails() const { return false; }
    // Writes a thumbnail of width x height; non-zero on success.
    virtual int JpegToThumbnail(const char* /*source*/, IgBase* /*group*/, const char* /*thumbnail*/, int /*width*/,
                                int /*height*/)
    {
        return 0;
    }
    virtual int GifToThumbnail(const char* /*source*/, IgBase* /*group*/, const char* /*thumbnail*/, int /*width*/,
                               int /*height*/)
    {
        return 0;
    }
};

// Installs services (null restores the defaults); they must outlive their use.
void InstallPictureServices(PictureServices* services);
PictureServices& GetPictureServices();

// Makes the gallery thumbnails of the message's JPEG and GIF files (in the
// group's "Gallery" folder, configured width, three quarters of it high) and
// tells the gallery of each. A picture that cannot be converted is logged and
// its name forgotten in the duplicate-file database. True when at least one
// was made; none without a thumbnail maker.
bool MakeThumbnails(igclass* group, Message* message, int32_t record);
