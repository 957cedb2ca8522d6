// A class of core whose members are defined in several layers, and a class
// template.
class Widget
{
public:
    Widget();
    explicit Widget(int size);
    void Draw();
    void Paint();

private:
    int m_size = 0;
};

template <typename T>
class Box
{
public:
    void Put(T value);
};
