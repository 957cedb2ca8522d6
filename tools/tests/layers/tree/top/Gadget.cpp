// A member defined in its class's layer, in another top folder.
void Gadget::Spin() {}
