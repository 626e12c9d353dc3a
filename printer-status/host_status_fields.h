// The fields of the host status answer, one rule each: how many digits it
// has and the largest value it holds. The parser (host_status.h) checks
// every field against its rule, and whatever writes an answer (the virtual
// printer) writes by the same rules, so that what one writes the other
// reads.
//
//   first   aaa,b,c,dddd,eee,f,g,h,iii,j,k,l
//   second  mmm,n,o,p,q,r,s,t,uuuuuuuu,v,www
//   third   xxxx,y
#ifndef PRINTER_STATUS_HOST_STATUS_FIELDS_H
#define PRINTER_STATUS_HOST_STATUS_FIELDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace printerstatus {

// One numeric field: `width` decimal digits (written with leading zeros),
// at most `max`.
struct fieldRule {
    uint8_t width;
    uint32_t max;
};

inline constexpr fieldRule kFlag{1, 1};
inline constexpr fieldRule kDigit{1, 9};

inline constexpr std::array<fieldRule, 12> kFirstRules{{
    {3, 255},   // aaa
    kFlag,      // b
    kFlag,      // c
    {4, 9999},  // dddd
    {3, 999},   // eee
    kFlag,      // f
    kFlag,      // g
    kFlag,      // h
    {3, 999},   // iii
    kFlag,      // j
    kFlag,      // k
    kFlag,      // l
}};
inline constexpr std::array<fieldRule, 11> kSecondRules{{
    {3, 255},       // mmm
    kDigit,         // n
    kFlag,          // o
    kFlag,          // p
    kFlag,          // q
    kDigit,         // r
    kDigit,         // s
    kFlag,          // t
    {8, 99999999},  // uuuuuuuu
    kFlag,          // v
    {3, 999},       // www
}};
inline constexpr std::array<fieldRule, 2> kThirdRules{{
    {4, 9999},  // xxxx
    kFlag,      // y
}};

// Where each field the printer application reads lies in its string.
namespace field {
inline constexpr std::size_t paperOut = 1;       // first string
inline constexpr std::size_t paused = 2;         // first string
inline constexpr std::size_t labelLength = 3;    // first string
inline constexpr std::size_t partialFormat = 7;  // first string
inline constexpr std::size_t overTemperature = 11;  // first string
inline constexpr std::size_t headUp = 2;           // second string
inline constexpr std::size_t ribbonOut = 3;        // second string
inline constexpr std::size_t thermalTransfer = 4;  // second string
inline constexpr std::size_t printMode = 5;        // second string
}  // namespace field

// One answer string's fields (without STX and ETX) from `values`, one for
// each rule: each written to its width with leading zeros, and a value
// beyond its rule's largest written as that largest (a printer reports a
// label longer than four digits hold as 9999).
std::string writeFields(std::span<const fieldRule> rules, std::span<const uint32_t> values);

}  // namespace printerstatus

#endif  // PRINTER_STATUS_HOST_STATUS_FIELDS_H
