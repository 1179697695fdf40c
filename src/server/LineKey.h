#pragma once

#include <cstdint>

namespace kalvo::server {

// One order line, by its key in arinv_item.
struct LineKey
{
    std::int32_t arinvoiceId;
    std::int32_t seq;
};

} // namespace kalvo::server
