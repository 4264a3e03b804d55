'''UDisks2 stand-in for python3-dbusmock: an empty object manager on the system bus.

Tests add block devices, loop devices and drives with AddObject, AddProperties and
AddMethod, and read the calls back with GetMethodCalls.
'''

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True


def load(mock, parameters):
    pass
