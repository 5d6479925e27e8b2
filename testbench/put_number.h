/* Decimal digits of a number into a buffer, for the preloaded libraries,
 * which may run inside a signal handler and so use no stdio. */
#pragma once

static inline char *put_number(char *out, unsigned long long value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}
