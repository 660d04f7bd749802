#pragma once
// The six functions of the desk reader library (HIDApi.so) as the client calls them. Handles
// are ints, negative when nothing was opened; the reading handle is a descriptor that gives
// one 33-byte input report per read.
extern "C" {
typedef int (*OpenHIDDeviceFn)(unsigned vendorId, unsigned productId, unsigned usagePage, unsigned usage,
                               int interfaceIndex);
typedef int (*CloseHIDDeviceFn)(int handle);
typedef int (*FeatureFn)(int handle, unsigned char* report, int length);
typedef int (*HIDDeviceExistFn)(unsigned vendorId, unsigned productId);
}
