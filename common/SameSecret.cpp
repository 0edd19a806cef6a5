/*
 * Differing lengths return at once; otherwise every byte pair is XORed before the verdict.
 */
#include "common/SameSecret.h"

bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= char(a[i] ^ b[i]);
    return difference == 0;
}
