// controlpooltags.h - the pool tags of the control classes' own allocations (four characters
// each, in memory order). The control objects themselves carry their creating unit's tag.
#pragma once

#include <common.h>

constexpr ULONG POOL_TAG_BOOLEAN_VALUES = MakePoolTag("MTag");  // boolean value arrays
constexpr ULONG POOL_TAG_LEVEL_VALUES = MakePoolTag("VTag");    // level arrays, soft gains
constexpr ULONG POOL_TAG_SOFT_MUTE = MakePoolTag("DSPs");       // the soft mute's value byte
constexpr ULONG POOL_TAG_SELECTOR = MakePoolTag("SelT");        // selector listeners, inputs
constexpr ULONG POOL_TAG_TERMINAL_TYPES = MakePoolTag("TerT");  // terminal types and jacks
constexpr ULONG POOL_TAG_USB_TERMINAL = MakePoolTag("Term");    // USB terminals' own arrays
constexpr ULONG POOL_TAG_MIXER_INPUTS = MakePoolTag("TMix");    // a mixer's zero input ids
constexpr ULONG POOL_TAG_CLOCK_RATES = MakePoolTag("cloc");     // clock rate lists
