# Actisense's SDK utilities as the tests use them, from the SDK's folder given in ACTISENSE_SDK:
# candirect's codec, and n2ksender's and n2kreceiver's BST-D0 writer and reader, whose files import
# a window toolkit and a serial port at their top, which they need only for their windows: stand-ins
# for those are put first.
import os
import sys
import types

UTILS = os.path.join(os.environ['ACTISENSE_SDK'], 'code', 'python', 'utils')


def _stand_in(name, **attributes):
    module = types.ModuleType(name)
    module.__dict__.update(attributes)
    sys.modules.setdefault(name, module)
    return module


class _Anything:
    def __init__(self, *args, **kwargs):
        pass

    def __getattr__(self, name):
        return _Anything


_stand_in('tkinter', Tk=_Anything, Frame=_Anything, StringVar=_Anything, IntVar=_Anything, BooleanVar=_Anything,
          END='end', Toplevel=_Anything)
_stand_in('tkinter.ttk', Frame=_Anything, Combobox=_Anything)
_stand_in('tkinter.scrolledtext', ScrolledText=_Anything)
sys.modules['tkinter'].ttk = sys.modules['tkinter.ttk']
sys.modules['tkinter'].scrolledtext = sys.modules['tkinter.scrolledtext']
try:
    import serial  # noqa: F401  (Debian's python3-serial, where installed)
    import serial.tools.list_ports  # noqa: F401
except ImportError:
    _stand_in('serial', Serial=_Anything)
    _stand_in('serial.tools')
    _stand_in('serial.tools.list_ports', comports=lambda: [])

sys.path.insert(0, os.path.join(UTILS, 'candirect'))
sys.path.insert(0, os.path.join(UTILS, 'n2ksender'))

import candirect  # noqa: E402
import n2kreceiver  # noqa: E402
import n2ksender  # noqa: E402
