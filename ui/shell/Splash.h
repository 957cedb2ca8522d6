#pragma once
// The splash: a borderless window showing "SPLASH.BMP" from the program's
// resources while the newsgroup list loads. The wait keeps it painted with a
// local event loop that lets no user input through, and ends when the list is
// loaded and at least 3 s have passed, or when the program stops.
#include <QImage>
#include <QWidget>

class splash : public QWidget
{
    Q_OBJECT

public:
    // Loads the picture; without one the window stays hidden.
    explicit splash(const char* bitmapPath);
    bool HasPicture() const { return !m_picture.isNull(); }
    // Sizes the window to the picture, centres it on the screen's available area and shows it.
    void ShowCentred();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
};

// Loads a BMP through the program's file layer and decodes it with QImage; a
// missing or damaged file gives a null image.
QImage LoadBmpFile(const char* path);

// The wait of CMainFrame::SplashWait: returns at once while the program is
// stopping; without always and with the list already loaded it only writes the
// "ngwait" trace mark. Otherwise shows the splash (when its picture loads) and
// a wait cursor, and waits as above. isLoaded tells whether the list is loaded
// (null: the newsgroup table's flag). minimumMs is 3,000 in the program.
// bitmapPath is the picture (null: SplashBitmapPath()).
void RunSplashWait(bool always, bool (*isLoaded)() = nullptr, int minimumMs = 3000, const char* bitmapPath = nullptr);
// The path of the splash picture: "SPLASH.BMP" of the resources folder.
QString SplashBitmapPath();
