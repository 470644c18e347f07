// The three formats Vornesk writes.
#pragma once

namespace vornesk {

enum class TImageFormat { Bmp, Jpeg, Png, Unsupported };

}  // namespace vornesk
