#pragma once

#include <string>

// The program's icon as a PNG (the feed's image): a round dial on a blue tile
// with a red record dot, drawn here so that the server needs no image
// library. Empty when it cannot be compressed.
std::string FeedIconPng();
