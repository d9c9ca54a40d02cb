// sim/apartment.h: the calling thread's COM apartment, as CoInitializeEx left it.
// A test puts a thread into a single-threaded apartment with CoInitializeEx(NULL,
// COINIT_APARTMENTTHREADED) and leaves it with CoUninitialize.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_APARTMENT_H_
#define PLATFORM_WIN32_INCLUDE_SIM_APARTMENT_H_

namespace sim::win32 {

enum class Apartment { kNone, kMultithreaded, kSingleThreaded };

Apartment current_apartment();
// Successful CoInitializeEx calls of this thread not yet balanced by CoUninitialize.
unsigned current_com_entries();

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_APARTMENT_H_
