#include "core/Widget.h"

Widget::Widget() {}

void Widget::Draw() {}
