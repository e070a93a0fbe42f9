"""The build backend of `pip install .`: the package is built by the
project's CMake build (the compiled module and the pure-Python layer, as
`cmake --install` lays them out) and packed into a wheel. It needs nothing
from the network: no build requirements, only cmake and a compiler."""
import base64
import hashlib
import os
import re
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _version():
    with open(os.path.join(TOP, "CMakeLists.txt")) as f:
        return re.search(r"project\(qel VERSION ([0-9.]+)", f.read()).group(1)


def _tag():
    python = "cp%d%d" % sys.version_info[:2]
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s-%s" % (python, python, platform)


def _dist_info():
    return "qel-%s.dist-info" % _version()


def _metadata():
    return ("Metadata-Version: 2.1\nName: qel\nVersion: %s\n"
            "Summary: Tsunami travel times from numpy and xarray, in-process\n"
            "Requires-Python: >=3.9\nRequires-Dist: numpy\nRequires-Dist: xarray\n"
            "Requires-Dist: pandas\n" % _version())


def _wheel_text():
    return ("Wheel-Version: 1.0\nGenerator: qel_build\nRoot-Is-Purelib: false\nTag: %s\n"
            % _tag())


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = os.path.join(metadata_directory, _dist_info())
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "METADATA"), "w") as f:
        f.write(_metadata())
    with open(os.path.join(folder, "WHEEL"), "w") as f:
        f.write(_wheel_text())
    return _dist_info()


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    with tempfile.TemporaryDirectory(prefix="qel-wheel-") as build:
        subprocess.run(["cmake", "-S", TOP, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DQEL_TESTS=OFF", "-DPYTHON_EXECUTABLE=" + sys.executable],
                       check=True, stdout=sys.stderr)
        subprocess.run(["cmake", "--build", build, "--target", "_qel", "-j",
                        str(min(os.cpu_count() or 1, 6))], check=True, stdout=sys.stderr)
        package = os.path.join(build, "python", "qel")
        if not os.path.isfile(os.path.join(package, "__init__.py")):
            raise RuntimeError("CMake did not build the Python package: it needs Python 3's "
                               "development files and pybind11 (Debian python3-dev pybind11-dev)")
        files = [("qel/" + name, os.path.join(package, name))
                 for name in sorted(os.listdir(package)) if name.endswith((".py", ".so"))]
        wheel = "qel-%s-%s.whl" % (_version(), _tag())
        partial = os.path.join(wheel_directory, wheel + ".part")
        records = []
        with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as z:
            for name, path in files:
                with open(path, "rb") as f:
                    data = f.read()
                z.writestr(name, data)
                records.append(_record_line(name, data))
            for name, text in (("METADATA", _metadata()), ("WHEEL", _wheel_text())):
                full = "%s/%s" % (_dist_info(), name)
                z.writestr(full, text)
                records.append(_record_line(full, text.encode()))
            records.append("%s/RECORD,," % _dist_info())
            z.writestr("%s/RECORD" % _dist_info(), "\n".join(records) + "\n")
        os.replace(partial, os.path.join(wheel_directory, wheel))
    return wheel
