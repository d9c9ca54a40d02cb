// chipcreators.cpp - the chip classes' creator entries.
#include "chipcreators.h"

#include <halclass.h>

#include "7h63hal.h"
#include "hal16k3.h"
#include "hal4410.h"
#include "hal4n16.h"
#include "hal4n82.h"
#include "hal4y17.h"
#include "hal7h.h"
#include "hal8r27.h"

#pragma code_seg("PAGE")
// Walks one local table of class and creator pairs and hands each pair to RegisterHalCreator. The
// table is static const, so it takes no room on the small kernel stack. A chip class is registered
// only if it has a row here, and its creator must match HAL_CREATOR.
VOID RegisterChipHalCreators() {
    PAGED_CODE();
    static const struct {
        HAL_CLASS Class;
        HAL_CREATOR Creator;
    } kCreators[] = {
        {HAL_CLASS_7H63, NewHal7H63},   {HAL_CLASS_7H61, NewHal7H61},
        {HAL_CLASS_7H92, NewHal7H92},   {HAL_CLASS_7V3P, NewHal7V3P},
        {HAL_CLASS_4N82, NewHal4N82},   {HAL_CLASS_4N16, NewHal4N16},
        {HAL_CLASS_16K9, NewHal16K9},   {HAL_CLASS_16K9A, NewHal16K9A},
        {HAL_CLASS_16K9B, NewHal16K9B}, {HAL_CLASS_4Y17, NewHal4Y17},
        {HAL_CLASS_4410, NewHal4410},   {HAL_CLASS_4410A, NewHal4410A},
        {HAL_CLASS_4410B, NewHal4410B}, {HAL_CLASS_4410C, NewHal4410C},
        {HAL_CLASS_16K3, NewHal16k3},   {HAL_CLASS_16K3A, NewHal16k3A},
        {HAL_CLASS_8R27, NewHal8R27},   {HAL_CLASS_8R27A, NewHal8R27A},
    };
    // RegisterHalCreator's outcome is not looked at, so every row is offered whatever happened to
    // the one before.
    for (const auto& entry : kCreators) {
        RegisterHalCreator(entry.Class, entry.Creator);
    }
}
#pragma code_seg()
