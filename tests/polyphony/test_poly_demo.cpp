// The polyphonic demo as a listener hears it.
#include <gtest/gtest.h>
