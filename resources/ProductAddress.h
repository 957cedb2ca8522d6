#pragma once
// The product's web address, shown in the long "X-Mailer:" line. Empty while
// the product has none: the header line then keeps its short form.
inline constexpr char kProductWebAddress[] = "";
