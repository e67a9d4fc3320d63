#pragma once
// 128-bit integers for intermediate products of amounts (GCC extension; named once here so
// that -Wpedantic stays on everywhere else).
namespace quillance::core {
__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;
}  // namespace quillance::core
