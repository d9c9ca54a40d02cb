// ntddk.h - the kernel-mode layer for drivers that use the full kernel surface.
#pragma once

#include <wdm.h>
#include <wdk/file.h>
