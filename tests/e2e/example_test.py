"""The README's main job, run exactly as the README writes it, against the
stored ETA table and the golden checksum of its travel-time grid."""
import os
import shlex
import unittest

import golden_test
import qel_run as q

GRID_SUM = "e1b4231e345e530624d51d6a752b7f9d07ae61f4e01b2c3bb7e45527df8bec4a"


def readme_command():
    with open(q.src("README.md")) as f:
        for line in f:
            if "qel_client examples/" in line:
                return shlex.split(line.split("qel_client", 1)[1])
    raise AssertionError("README has no example command line")


class Example(unittest.TestCase):
    def test_readme_main_job(self):
        args = readme_command()
        with q.tempdir() as tmp:
            os.symlink(q.src("examples"), os.path.join(tmp, "examples"))
            code, out, err = q.run(args, tmp, tz="America/Los_Angeles")
            self.assertEqual(code, 0, err)
            self.assertEqual(err, "\nqelAPI: Warning: 39383 Landlocked nodes not reached\n")
            with open(q.src("tests", "data", "e2e", "example.stdout")) as f:
                self.assertEqual(out, f.read())
            grid = next(a[2:] for a in args if a.startswith("-T"))
            self.assertEqual(golden_test.grid_sum(os.path.join(tmp, grid)), GRID_SUM)


if __name__ == "__main__":
    unittest.main()
