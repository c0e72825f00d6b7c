#pragma once

#include <iostream>

// Diagnostics: one line each on standard output, numbers in the stream's default format.
template <typename... Parts>
void printLine (const Parts&... parts)
{
    (std::cout << ... << parts) << std::endl;
}
