// The visible-size line the encoder keeps in a padded track's info text: written and read by the
// library's one description of it.
#ifndef QB_ENCODER_VISIBLE_SIZE_H
#define QB_ENCODER_VISIBLE_SIZE_H

#include "container/visible_size.h"

#endif  // QB_ENCODER_VISIBLE_SIZE_H
