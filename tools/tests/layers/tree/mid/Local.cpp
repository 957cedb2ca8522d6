// A class of this file that shares its name with core's Widget.
struct Widget
{
    void Paint();
};

void Widget::Paint() {}
