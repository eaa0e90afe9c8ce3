// mpf_add of two numbers of the same sign keeps the top r->_mp_prec limbs of
// the operand with the larger exponent and, of the other, only the limbs
// within those same limb positions; it adds what it kept exactly, a carry
// out of the top limb making the result one limb longer. The same steps
// here without the general code's copies; a zero operand and operands of
// opposite signs (a subtraction, with its cancellations) go to mpf_add.
#include "engine/mpf_same_sign_add.h"

#include <cstdlib>
#include <utility>

namespace {

constexpr mp_size_t MAX_PREC = 5;

// Every shape: the kept limbs of both summed position by position.
[[gnu::noinline]] void add_general(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    const mp_size_t prec = r->_mp_prec;
    if (u->_mp_size == 0 || v->_mp_size == 0 || (u->_mp_size ^ v->_mp_size) < 0 || prec > MAX_PREC) {
        mpf_add(r, u, v);
        return;
    }
    if (u->_mp_exp < v->_mp_exp) std::swap(u, v);
    const bool negative = u->_mp_size < 0;
    mp_size_t usize = std::abs(u->_mp_size);
    mp_size_t vsize = std::abs(v->_mp_size);
    const mp_limb_t *up = u->_mp_d;
    const mp_limb_t *vp = v->_mp_d;
    mp_exp_t exp = u->_mp_exp;
    const mp_size_t ediff = u->_mp_exp - v->_mp_exp;
    if (usize > prec) {
        up += usize - prec;
        usize = prec;
    }

    mp_limb_t sum[MAX_PREC + 1];
    mp_size_t size;
    if (ediff >= prec) {
        // v lies wholly below the kept positions.
        for (mp_size_t k = 0; k < usize; ++k) sum[k] = up[k];
        size = usize;
    } else {
        if (vsize + ediff > prec) {
            vp += vsize + ediff - prec;
            vsize = prec - ediff;
        }
        size = usize > vsize + ediff ? usize : vsize + ediff;
        const mp_size_t ulow = size - usize;
        const mp_size_t vlow = size - ediff - vsize;
        mp_limb_t carry = 0;
        for (mp_size_t k = 0; k < size; ++k) {
            const mp_limb_t a = k >= ulow ? up[k - ulow] : 0;
            const mp_limb_t b = k >= vlow && k < vlow + vsize ? vp[k - vlow] : 0;
            const mp_limb_t s = a + b;
            const mp_limb_t t = s + carry;
            carry = static_cast<mp_limb_t>(s < a) + static_cast<mp_limb_t>(t < s);
            sum[k] = t;
        }
        if (carry != 0) {
            sum[size++] = 1;
            ++exp;
        }
    }
    for (mp_size_t k = 0; k < size; ++k) r->_mp_d[k] = sum[k];
    r->_mp_size = static_cast<int>(negative ? -size : size);
    r->_mp_exp = exp;
}

}  // namespace

void mpf_add_same_sign(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    // The step's shape first: a 256-bit result and a larger operand of at
    // least its 5 limbs of precision, so that the sum has exactly those 5
    // limb positions (6 with a carry). Written straight, every limb stays in
    // a register.
    if (r->_mp_prec == 5 && u->_mp_size != 0 && v->_mp_size != 0 && (u->_mp_size ^ v->_mp_size) >= 0) {
        if (u->_mp_exp < v->_mp_exp) std::swap(u, v);
        const mp_size_t usize = std::abs(u->_mp_size);
        const mp_size_t ediff = u->_mp_exp - v->_mp_exp;
        if (usize >= 5 && ediff < 5) {
            const mp_limb_t *up = u->_mp_d + (usize - 5);
            mp_size_t vsize = std::abs(v->_mp_size);
            const mp_limb_t *vp = v->_mp_d;
            if (vsize + ediff > 5) {
                vp += vsize + ediff - 5;
                vsize = 5 - ediff;
            }
            // v's limbs at positions vlow .. vlow + vsize - 1 of u's five.
            const mp_size_t vlow = 5 - ediff - vsize;
            mp_limb_t b[5];
            for (mp_size_t k = 0; k < 5; ++k) {
                const mp_size_t idx = k - vlow;
                b[k] = idx >= 0 && idx < vsize ? vp[idx] : 0;
            }
            unsigned long long c = 0;
            mp_limb_t sum[6];
            for (int k = 0; k < 5; ++k) {
                unsigned long long t;
                c = __builtin_uaddll_overflow(up[k], b[k], &t) | __builtin_uaddll_overflow(t, c, &t);
                sum[k] = t;
            }
            sum[5] = 1;
            const mp_size_t size = 5 + static_cast<mp_size_t>(c);
            mp_limb_t *d = r->_mp_d;
            for (int k = 0; k < 5; ++k) d[k] = sum[k];
            if (c != 0) d[5] = 1;
            r->_mp_size = static_cast<int>(u->_mp_size < 0 ? -size : size);
            r->_mp_exp = u->_mp_exp + static_cast<mp_exp_t>(c);
            return;
        }
    }
    add_general(r, u, v);
}
