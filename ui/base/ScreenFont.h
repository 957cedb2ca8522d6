#pragma once
// The screen font's height and the large-font flag that sizes windows and
// lists: set once the main frame is created, read by every window.
namespace screenfont {
// Measures the application font (pixels from the top of the tallest
// character to the bottom of the lowest) and keeps it; the frame calls it
// once at creation.
void Measure();
// The kept height; measured on the first call when Measure has not run.
int Height();
// True when the screen font is 18 pixels high or more.
bool IsLarge();
// Tests set the height to try both layouts.
void SetHeightForTest(int pixels);
}  // namespace screenfont
