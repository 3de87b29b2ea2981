"""``python3 -m dravik.plot``: see :func:`dravik.plot.main`."""

import sys

from ._command import main

if __name__ == "__main__":
    sys.exit(main())
