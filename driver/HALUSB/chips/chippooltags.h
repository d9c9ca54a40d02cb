// chippooltags.h - the pool tags of the chip hardware-abstraction classes.
//
// A chip class, its streams and (for some) its units carry the chip's code; the control nodes,
// buffers and engine objects that its units allocate themselves carry the chip family's node
// tag.
#pragma once

#include <memory.h>

//=============================================================================
// Objects of the chip classes (the HAL, its units and streams where the parser says so)
//=============================================================================
constexpr ULONG POOL_TAG_CHIP_7H63 = MakePoolTag("7H63");
constexpr ULONG POOL_TAG_CHIP_7H61 = MakePoolTag("7H61");
constexpr ULONG POOL_TAG_CHIP_7H92 = MakePoolTag("7H92");
constexpr ULONG POOL_TAG_CHIP_7V3P = MakePoolTag("7V3P");
constexpr ULONG POOL_TAG_CHIP_4N82 = MakePoolTag("4N82");
constexpr ULONG POOL_TAG_CHIP_4N16 = MakePoolTag("4N16");
constexpr ULONG POOL_TAG_CHIP_16K9 = MakePoolTag("16K9");
constexpr ULONG POOL_TAG_CHIP_4Y17 = MakePoolTag("4Y17");
constexpr ULONG POOL_TAG_CHIP_4410 = MakePoolTag("4410");
constexpr ULONG POOL_TAG_CHIP_16K3 = MakePoolTag("16k3");
constexpr ULONG POOL_TAG_CHIP_UAC1 = MakePoolTag("UAC1");  // units and streams on the base's tag
constexpr ULONG POOL_TAG_CHIP_URB = MakePoolTag("Urb\0");  // the register bridge's request blocks

//=============================================================================
// Nodes and buffers the chip families' units allocate
//=============================================================================
constexpr ULONG POOL_TAG_NODES_7H61 = MakePoolTag("9G7K");
constexpr ULONG POOL_TAG_NODES_7H92 = MakePoolTag("7H92");
constexpr ULONG POOL_TAG_NODES_7V3P = MakePoolTag("7V3P");
constexpr ULONG POOL_TAG_NODES_4N82 = MakePoolTag("4N82");
constexpr ULONG POOL_TAG_NODES_4N16 = MakePoolTag("4N16");
constexpr ULONG POOL_TAG_NODES_16K9 = MakePoolTag("17K9");
constexpr ULONG POOL_TAG_NODES_4Y17 = MakePoolTag("4Y17");
constexpr ULONG POOL_TAG_NODES_4410 = MakePoolTag("4410");
constexpr ULONG POOL_TAG_NODES_16K3 = MakePoolTag("18K9");
