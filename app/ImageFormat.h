// The formats Vornesk writes.
#pragma once

namespace vornesk {

enum class TImageFormat { Bmp, Jpeg, Png, Webp, Unsupported };

}  // namespace vornesk
