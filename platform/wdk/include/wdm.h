// wdm.h - the kernel-mode layer: NT kernel, executive and run-time library, one header per
// facility under wdk/. Product code includes this (or <ntddk.h>) and nothing under sim/.
#pragma once

// The WDK's own mark of <wdm.h>: the USB headers test it, as they fail to build on Windows
// without the kernel types.
#define _WDMDDK_

#include <ntdef.h>
#include <ntstatus.h>

#include <wdk/callback.h>
#include <wdk/debug.h>
#include <wdk/dispatcher.h>
#include <wdk/irql.h>
#include <wdk/lookaside.h>
#include <wdk/mdl.h>
#include <wdk/interlocked.h>
#include <wdk/io.h>
#include <wdk/pool.h>
#include <wdk/power.h>
#include <wdk/process.h>
#include <wdk/registry.h>
#include <wdk/rtl_memory.h>
#include <wdk/rtl_string.h>
#include <wdk/spinlock.h>
#include <wdk/sysinfo.h>
#include <wdk/thread.h>
#include <wdk/timer_dpc.h>
