// Any file through open, read, set, save and reopen (see checkWholeCycle).
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quillset::fuzz::checkWholeCycle(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
