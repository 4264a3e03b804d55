'''Global shortcuts portal mock

Sessions and bindings as the desktop portal keeps them: each request answers with a Response
signal on its request object after the method has returned. Tests press a bound shortcut
with Mock.EmitSignal(GlobalShortcuts, "Activated", "osta{sv}", ...) and read the calls with
GetMethodCalls (CreateSession and BindShortcuts on the portal, Close on a session object).
Mock.AnswerBindWith(u) sets the response code of the following bindings: 0 bound, 1 refused
by the user, 2 cancelled some other way. Mock.AnswerBeforeReturning(b) sends the following
Response signals before the method's own reply, as a client of a busy bus may read them.
'''

import dbus
from dbusmock import mockobject
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False

MOCK_IFACE = 'org.freedesktop.DBus.Mock'
REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION_IFACE = 'org.freedesktop.portal.Session'


def load(mock, parameters):
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(1))
    mock.bind_response = 0
    mock.answer_early = False


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def AnswerBindWith(mock, response):
    mock.bind_response = response


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def AnswerBeforeReturning(mock, early):
    mock.answer_early = early


def _element(sender):
    return str(sender)[1:].replace('.', '_')


def _respond(mock, path, response, results):
    def emit():
        mock.AddObject(path, REQUEST_IFACE, {}, [])
        mockobject.get_object(path).EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}',
                                               [dbus.UInt32(response), dbus.Dictionary(results, signature='sv')])
        mock.RemoveObject(path)
        return False
    if mock.answer_early:
        emit()
    else:
        GLib.idle_add(emit)


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(mock, options, sender=None):
    element = _element(sender)
    request = f'/org/freedesktop/portal/desktop/request/{element}/{options["handle_token"]}'
    session = f'/org/freedesktop/portal/desktop/session/{element}/{options["session_handle_token"]}'
    mock.AddObject(session, SESSION_IFACE, {}, [('Close', '', '', '')])
    _respond(mock, request, 0, {'session_handle': dbus.String(session, variant_level=1)})
    return dbus.ObjectPath(request)


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
def BindShortcuts(mock, session, shortcuts, parent_window, options, sender=None):
    request = f'/org/freedesktop/portal/desktop/request/{_element(sender)}/{options["handle_token"]}'
    bound = dbus.Array([dbus.Struct((sid, dbus.Dictionary({'description': props['description'],
                                                           'trigger_description': props.get('preferred_trigger', '')},
                                                          signature='sv')))
                        for sid, props in shortcuts], signature='(sa{sv})')
    if mock.bind_response == 0:
        _respond(mock, request, 0, {'shortcuts': bound})
    else:
        _respond(mock, request, mock.bind_response, {})
    return dbus.ObjectPath(request)
