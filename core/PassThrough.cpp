/*
 * Builds the byte frames that carry an inner frame through a via controller; wrapFor picks the
 * form by that controller's model.
 */
#include "core/PassThrough.h"

namespace passthrough {

Frame wrap23(uint8_t via, const Frame& inner)
{
    Frame f{via, kWrap, uint8_t(inner.size())};
    f.insert(f.end(), inner.begin(), inner.end());
    return f;
}

Frame wrap30(uint8_t via, uint8_t port, uint16_t param, const Frame& inner)
{
    Frame f{via,
            kBusWrap,
            port,
            uint8_t(param >> 8),
            uint8_t(param & 0xFF),
            uint8_t(inner.size() >> 8),
            uint8_t(inner.size() & 0xFF)};
    f.insert(f.end(), inner.begin(), inner.end());
    return f;
}

Frame wrapFor(uint8_t via, int viaModel, const Frame& inner)
{
    // The inner frame's first byte is its target node: node 9 gives port 2, an empty frame port 1.
    if (viaModel == kBusModel)
        return wrap30(via, busPort(inner.empty() ? 0 : inner[0]), kMemoryParam, inner);
    return wrap23(via, inner);
}

}  // namespace passthrough
