"""Files other programs wrote, kept beside the project in ../shared/realdata (never copied into it),
or where MIRVANE_REALDATA says."""

import os

FOLDER = os.environ.get("MIRVANE_REALDATA") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                                                "shared", "realdata")


def real_path(test, relative):
    """The file's path; the test is skipped, saying so, where the folder is not there."""
    source = os.path.join(FOLDER, relative)
    if not os.path.exists(source):
        test.skipTest(f"no {source}: set MIRVANE_REALDATA to the folder of real files")
    return source
