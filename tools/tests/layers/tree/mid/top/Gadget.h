// A class of layer top in a sub-folder of mid.
struct Gadget
{
    void Spin();
};
