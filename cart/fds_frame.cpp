// The disk audio's frame end lives with the audio and the loading assist's
// with the assist (cart/fds_hle.cpp).
#include "cart/fds_frame.h"
