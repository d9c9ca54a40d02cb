// usbhalfamilies.cpp - checks that the family interfaces compile on their own.
#include "usbhalfamilies.h"
