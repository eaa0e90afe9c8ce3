// SPDX-License-Identifier: MIT
// The run-time choice among the vector forms of an operation: the widest
// form the CPU runs, picked once. Include it only in files built for the
// baseline instruction set, never in one compiled for AVX, whose code may
// use AVX instructions anywhere.
#pragma once

#include <algorithm>
#include <atomic>
#include <iterator>
#include <type_traits>

// For the forms every CPU of the target runs.
inline bool form_always_available()
{
    return true;
}

#if defined(__x86_64__)
// False also when the operating system does not save the AVX registers.
inline bool cpu_has_avx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
#endif

// The last form of FORMS (listed narrowest first, the first always
// available) whose available() holds, chosen on the first call. An atomic
// instead of a static initialised by a call keeps the C++ runtime's guard
// functions out, so that C programs link the libraries as they are; every
// thread that races here picks the same form.
template <const auto &FORMS>
const auto &widest_form()
{
    using Form = std::remove_cvref_t<decltype(FORMS[0])>;
    static std::atomic<const Form *> chosen{nullptr};
    const Form *form = chosen.load(std::memory_order_relaxed);
    if (form == nullptr) {
        form = &*std::find_if(std::rbegin(FORMS), std::rend(FORMS),
                              [](const Form &f) { return f.available(); });
        chosen.store(form, std::memory_order_relaxed);
    }
    return *form;
}
