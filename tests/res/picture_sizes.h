#pragma once

namespace murmova {

struct PictureSize {
    int id;
    int width;
    int height;
};

// The window's pictures and their sizes in logical pixels: the buttons centre them in their
// rectangles, so a size off by one shifts them.
inline constexpr PictureSize kPictureSizes[] = {
    {129, 522, 414}, {130, 124, 142}, {131, 124, 142}, {132, 154, 120},
    {133, 154, 120}, {138, 87, 33},   {139, 87, 33},   {140, 87, 33},
    {141, 87, 33},   {142, 87, 33},   {143, 87, 33},
};

}  // namespace murmova
