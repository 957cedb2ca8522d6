// Members of core's classes defined in layer top, and what is no definition.
#include "core/Widget.h"

void Widget::Paint()
{
    Widget::Draw();
}

Widget::Widget(int size) : m_size(size) {}

template <typename T>
void Box<T>::Put(T)
{
}

namespace helpers {
void Tidy();
}
void helpers::Tidy() {}

Widget::Paint();
