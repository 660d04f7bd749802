#pragma once
// Frames passed on by one controller to another behind it: the pass-through 0x23 (via node,
// 0x23, inner length, inner frame) and the bus pass-through 0x30 of multi-door controllers
// (via node, 0x30, port, two parameter bytes, 16-bit inner length, inner frame). Frames are
// the bytes from the node byte on; the link adds the length byte.
#include <cstdint>
#include <vector>

namespace passthrough {

using Frame = std::vector<uint8_t>;

constexpr uint8_t kWrap = 0x23;
constexpr uint8_t kBusWrap = 0x30;
constexpr int kBusModel = 22;
// Parameter bytes of the bus form: memory transfers to lift controllers, door commands to
// readers, and the reader's status read and user transfers of the range tools.
constexpr uint16_t kMemoryParam = 0x0064;
constexpr uint16_t kReaderParam = 0x0100;
constexpr uint16_t kReaderStatusParam = 0x0030;
constexpr uint16_t kReaderUserParam = 0x0020;

Frame wrap23(uint8_t via, const Frame& inner);
Frame wrap30(uint8_t via, uint8_t port, uint16_t param, const Frame& inner);
// Bus port of a target: 1 for targets up to 8, else 2.
inline uint8_t busPort(int target) { return target <= 8 ? 1 : 2; }
// The via node's own form: 0x30 (memory parameter) for model 22, else 0x23.
Frame wrapFor(uint8_t via, int viaModel, const Frame& inner);

}  // namespace passthrough
