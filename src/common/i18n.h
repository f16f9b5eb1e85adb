#pragma once

#include <libintl.h>

/// Looks a text shown to the user up in the "install" catalogue. Log lines never use it.
#define _(text) gettext(text)

/// Marks a text for extraction where it is looked up later.
#define N_(text) text
