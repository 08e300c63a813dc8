#ifndef PARSUM_LOW_LOW_H_
#define PARSUM_LOW_LOW_H_
// Header only
#endif  // PARSUM_LOW_LOW_H_
