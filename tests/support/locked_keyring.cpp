// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/locked_keyring.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Locks the login keyring over D-Bus and unlocks it again, and finds or closes the unlock prompt
// through Xlib. The D-Bus half passes the password as a Secret structure, which Qt can marshal
// only once its operators are registered. The X11 half is static and needs no locked keyring: it
// searches the display for the prompter's window, opening a connection of its own for each call.
const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");
// The password tools/run-session.sh unlocks the session's keyring with.
const QByteArray kSessionPassword = QByteArrayLiteral("session");
constexpr const char *kPrompterClass = "gcr-prompter";

// A Secret Service secret: session, parameters, value, content type.
struct Secret {
	QDBusObjectPath session;
	QByteArray parameters;
	QByteArray value;
	QString contentType;
};

// The field order is the wire format of the structure, (oayays), so this operator and the reading
// one have to list the fields alike.
QDBusArgument &operator<<(QDBusArgument &argument, const Secret &secret)
{
	argument.beginStructure();
	argument << secret.session << secret.parameters << secret.value << secret.contentType;
	argument.endStructure();
	return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Secret &secret)
{
	argument.beginStructure();
	argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
	argument.endStructure();
	return argument;
}

QDBusMessage call(const QString &path, const QString &interface, const QString &method, const QVariantList &args)
{
	QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
	message.setArguments(args);
	// Blocks until the answer or a timeout. A failure comes back as an error message, not an
	// exception, so callers check the reply's type.
	return QDBusConnection::sessionBus().call(message);
}

// The prompter's visible top-level window, or 0.
Window prompterWindow(Display *display)
{
	Window root = 0, parent = 0;
	Window *children = nullptr;
	unsigned int count = 0;
	Window found = 0;
	if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
		return 0;
	// Only direct children of the root window are looked at, and the search ends with the first
	// match.
	for (unsigned int i = 0; i < count && !found; ++i) {
		XWindowAttributes attributes;
		XClassHint hint{};
		// A window that is created but not mapped, or already hidden again, does not count as a
		// prompt.
		if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
			continue;
		if (XGetClassHint(display, children[i], &hint)) {
			if (hint.res_name && qstrcmp(hint.res_name, kPrompterClass) == 0)
				found = children[i];
			// Xlib allocates both strings for each window that has a class hint, matching or not,
			// so both are freed on every pass.
			XFree(hint.res_name);
			XFree(hint.res_class);
		}
	}
	XFree(children);
	return found;
}

}

Q_DECLARE_METATYPE(Secret)

LockedKeyring::LockedKeyring()
{
	// Locking sends no Secret, but unlock() does, and the type has to be registered before the
	// first one is marshalled.
	qDBusRegisterMetaType<Secret>();
	const QDBusMessage reply = call(kServicePath, QStringLiteral("org.freedesktop.Secret.Service"),
					QStringLiteral("Lock"),
					{QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kCollection)})});
	// Records that the service answered with a reply and not an error; ok() and the destructor go
	// by this.
	locked = reply.type() == QDBusMessage::ReplyMessage;
}

LockedKeyring::~LockedKeyring()
{
	// A successful unlock() clears the flag, so a test that unlocked by itself does not cause a
	// second call here.
	if (locked)
		unlock();
}

bool LockedKeyring::unlock()
{
	const QDBusMessage opened = call(kServicePath, QStringLiteral("org.freedesktop.Secret.Service"),
					 QStringLiteral("OpenSession"),
					 {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
	// The reply holds the algorithm's output first and the session's path second, so anything
	// shorter than two arguments is unusable.
	if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2)
		return false;
	// A "plain" session does not encrypt, so the parameters stay empty and the value is the
	// password's bytes as they are.
	const Secret master{qvariant_cast<QDBusObjectPath>(opened.arguments().at(1)),
			    {},
			    kSessionPassword,
			    QStringLiteral("text/plain")};
	// gnome-keyring's own way to unlock with a known password, without its prompt.
	const QDBusMessage reply =
		call(kServicePath, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
		     QStringLiteral("UnlockWithMasterPassword"),
		     {QVariant::fromValue(QDBusObjectPath(kCollection)), QVariant::fromValue(master)});
	if (reply.type() != QDBusMessage::ReplyMessage) {
		qWarning("unlocking the keyring failed: %s", qPrintable(reply.errorMessage()));
		return false;
	}
	locked = false;
	return true;
}

bool LockedKeyring::promptShown()
{
	Display *display = XOpenDisplay(nullptr);
	if (!display)
		return false;
	const bool shown = prompterWindow(display) != 0;
	XCloseDisplay(display);
	return shown;
}

bool LockedKeyring::dismissPrompt(int waitMs)
{
	Display *display = XOpenDisplay(nullptr);
	if (!display)
		return false;
	// Set by the wait's condition on each poll, so after a timeout it is still 0 and nothing is
	// sent.
	Window window = 0;
	(void)QTest::qWaitFor([&] { return (window = prompterWindow(display)) != 0; }, waitMs);
	if (window) {
		// The window manager's close button: the prompt takes it as the user's "no".
		XEvent event{};
		event.xclient.type = ClientMessage;
		event.xclient.window = window;
		event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
		// Format 32 means the data is read as longs, which is why the protocol atom and the time
		// go into data.l.
		event.xclient.format = 32;
		event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
		event.xclient.data.l[1] = CurrentTime;
		// With no event mask the event goes to the client that created the window, here the
		// prompter.
		XSendEvent(display, window, False, NoEventMask, &event);
		XFlush(display);
	}
	XCloseDisplay(display);
	// True says that a prompt was found and asked to close, not that it has gone already.
	return window != 0;
}
