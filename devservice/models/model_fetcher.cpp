// SPDX-License-Identifier: GPL-2.0-or-later
#include "models/model_fetcher.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {

// Works through a queue of models as one chain of callbacks: nextModel() starts the head of the
// queue, nextFile() steps through its files, ask() and onAsked() learn what the hub has,
// download() and its reply handlers fill the .incomplete file, and finishFile() moves it into the
// cache. Only one file is in hand at a time, which is why remote, partial, reply and the counters
// can be plain members. model() and file() read the head of the queue, so it may be removed only
// when a model is done with. A model ends in ready() or, through fail(), in missing().
constexpr qint64 kProgressStep = 8 * 1024 * 1024;
constexpr qint64 kHashChunk = 1024 * 1024;
constexpr int kSha256Hex = 64;
constexpr int kSha1Hex = 40;
constexpr int kHttpOk = 200;
constexpr int kHttpPartial = 206;
constexpr int kHttpRedirectFirst = 300;
constexpr int kHttpRedirectLast = 399;
// An ETag names a file of the cache: nothing that leaves its folder.
const QRegularExpression kEtagPattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));

// Gives 0 when no HTTP answer came at all, since the attribute is then unset; the callers tell a
// broken connection from a refusal by that.
int statusOf(const QNetworkReply *reply)
{
	return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// "W/\"abc\"" and "\"abc\"" are both abc.
QString bareEtag(QByteArray value)
{
	if (value.startsWith("W/"))
		value.remove(0, 2);
	return QString::fromLatin1(value.trimmed()).remove(QLatin1Char('"'));
}

// Reads from the start in chunks, so that a large model is not held in memory, and leaves the
// file's position at its end.
QByteArray hashFile(QFile &file, QCryptographicHash::Algorithm algorithm, const QByteArray &prefix)
{
	QCryptographicHash hash(algorithm);
	hash.addData(prefix);
	file.seek(0);
	while (!file.atEnd())
		hash.addData(file.read(kHashChunk));
	return hash.result().toHex();
}

// A Git blob's hash: SHA-1 of "blob SIZE\0" and the content.
QByteArray gitBlobHash(QFile &file)
{
	// For a file of 5 bytes the prefix is "blob 5" and a zero byte, 7 bytes in all, hashed ahead
	// of the content.
	return hashFile(file, QCryptographicHash::Sha1,
			QByteArray("blob ") + QByteArray::number(file.size()) + QByteArray(1, '\0'));
}

}

ModelFetcher::ModelFetcher(const HubCache &cache, QObject *parent)
	: QObject(parent), cache(cache), hub(endpointFromEnvironment()), network(new QNetworkAccessManager(this))
{
}

QUrl ModelFetcher::endpointFromEnvironment()
{
	const QString endpoint = QProcessEnvironment::systemEnvironment().value(QStringLiteral("HF_ENDPOINT"));
	return QUrl(endpoint.isEmpty() ? QString::fromLatin1(kDefaultEndpoint) : endpoint);
}

void ModelFetcher::fetch(const QList<ModelReference> &models)
{
	// A queue that is not empty already has a chain running, which reaches the added models by
	// itself; starting a second one would make both share the same members. An empty list given to
	// an idle fetcher still ends in finished().
	const bool idle = queue.isEmpty();
	queue.append(models);
	// Always later, so that finished() reaches whoever has just asked.
	if (idle)
		QMetaObject::invokeMethod(this, &ModelFetcher::nextModel, Qt::QueuedConnection);
}

void ModelFetcher::nextModel()
{
	if (queue.isEmpty()) {
		emit finished();
		return;
	}
	// One before the first file, as nextFile() steps forward before it looks.
	fileIndex = -1;
	nextFile();
}

void ModelFetcher::nextFile()
{
	++fileIndex;
	// With two files the index goes 0, 1, then 2, which ends the model. ready() comes before the
	// removal because model() is the head of the queue.
	if (fileIndex >= model().files.size()) {
		emit ready(model().repo);
		queue.removeFirst();
		nextModel();
		return;
	}
	// Looked up anew for each file, since link() may have written the ref after the one before.
	// Files found under that commit are not asked of the hub.
	const QString commit = cache.commitFor(model().repo, model().revision);
	if (!cache.snapshotFile(model().repo, commit, file().path).isEmpty()) {
		nextFile();
		return;
	}
	attempts = 0;
	ask();
}

QUrl ModelFetcher::fileUrl() const
{
	// The endpoint may have a path of its own, with or without a final slash: /mirror/ gives
	// /mirror/ORG/NAME/resolve/main/FILE.
	QUrl url = hub;
	QString base = url.path();
	if (base.endsWith(QLatin1Char('/')))
		base.chop(1);
	url.setPath(base + QLatin1Char('/') + model().repo + QStringLiteral("/resolve/") + model().revision +
		    QLatin1Char('/') + file().path);
	return url;
}

// The hub answers a HEAD for a large file with a redirect to where its
// content is, carrying the file's commit, SHA-256 and size; for a small file
// with the file's own headers.
void ModelFetcher::ask()
{
	QNetworkRequest request(fileUrl());
	// The redirect must not be followed: the X-Repo-Commit and X-Linked headers read in onAsked()
	// are on the hub's own answer, not on that of the place it points to.
	request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
	// Without this Qt asks for compressed content, and Content-Length would then not be the size
	// of the file.
	request.setRawHeader("Accept-Encoding", "identity");
	request.setTransferTimeout(kTransferTimeoutMs);
	QNetworkReply *head = network->head(request);
	connect(head, &QNetworkReply::finished, this, [this, head] { onAsked(head); });
}

void ModelFetcher::onAsked(QNetworkReply *head)
{
	head->deleteLater();
	const int status = statusOf(head);
	// Only a missing HTTP answer means unreachable; an error that has a status is reported with
	// that status below.
	if (head->error() != QNetworkReply::NoError && status == 0) {
		fail(QStringLiteral("the hub %1 is unreachable (%2)").arg(hub.toString(), head->errorString()));
		return;
	}
	if (status != kHttpOk && (status < kHttpRedirectFirst || status > kHttpRedirectLast)) {
		fail(QStringLiteral("%1 answered HTTP %2 for %3").arg(hub.toString()).arg(status).arg(file().path));
		return;
	}
	remote = Remote();
	remote.commit = QString::fromLatin1(head->rawHeader("X-Repo-Commit")).trimmed();
	const QByteArray linkedEtag = head->rawHeader("X-Linked-Etag");
	remote.etag = bareEtag(linkedEtag.isEmpty() ? head->rawHeader("ETag") : linkedEtag);
	const QByteArray linkedSize = head->rawHeader("X-Linked-Size");
	remote.size = linkedSize.isEmpty() ? head->header(QNetworkRequest::ContentLengthHeader).toLongLong()
					   : linkedSize.toLongLong();
	// Location may be relative, so it is resolved against the address that was asked. A plain 200
	// means the content is at that address itself.
	remote.location = status == kHttpOk ? fileUrl()
					    : fileUrl().resolved(QUrl(QString::fromUtf8(head->rawHeader("Location"))));
	if (!HubCache::isCommit(remote.commit) || remote.etag.isEmpty() ||
	    !kEtagPattern.match(remote.etag).hasMatch() || remote.size < 0) {
		fail(QStringLiteral("the hub's answer for %1 has no commit, ETag or size").arg(file().path));
		return;
	}
	// A negative size in the reference means it is not known ahead, and then the hub's is taken.
	if (file().size >= 0 && file().size != remote.size) {
		fail(QStringLiteral("%1 is %2 bytes on the hub, not the %3 expected")
			     .arg(file().path)
			     .arg(remote.size)
			     .arg(file().size));
		return;
	}
	// The same content may already be here from another revision or file. A blob gets its final
	// name only after its check in finishFile(), so it is linked without being fetched or hashed
	// again.
	if (QFileInfo::exists(cache.blobPath(model().repo, remote.etag))) {
		QString error;
		if (!cache.link(model().repo, model().revision, remote.commit, file().path, remote.etag, &error)) {
			fail(error);
			return;
		}
		nextFile();
		return;
	}
	download();
}

void ModelFetcher::download()
{
	const QString path = cache.incompletePath(model().repo, remote.etag);
	QDir().mkpath(QFileInfo(path).absolutePath());
	partial = std::make_unique<QFile>(path);
	// ReadWrite keeps what an earlier try left, where WriteOnly alone would empty the file, and
	// lets the checks read the content back through the same object.
	if (!partial->open(QIODevice::ReadWrite)) {
		fail(QStringLiteral("cannot write %1").arg(path));
		return;
	}
	// Longer than the file: not a piece of it.
	if (partial->size() > remote.size)
		partial->resize(0);
	received = partial->size();
	reported = received;
	partial->seek(received);
	++attempts;
	QNetworkRequest request(remote.location);
	request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
	request.setRawHeader("Accept-Encoding", "identity");
	request.setTransferTimeout(kTransferTimeoutMs);
	// With 1000 of 5000 bytes here, the request asks for "bytes=1000-"; an empty piece is fetched
	// without a Range.
	resuming = received > 0 && received < remote.size;
	if (resuming)
		request.setRawHeader("Range", "bytes=" + QByteArray::number(received) + '-');
	// The piece is already whole, or the file is empty: no request is made, and with reply still
	// null onDownloaded() goes straight to the check.
	if (received == remote.size) {
		onDownloaded();
		return;
	}
	reply = network->get(request);
	connect(reply, &QNetworkReply::metaDataChanged, this, &ModelFetcher::onMetaData);
	connect(reply, &QNetworkReply::readyRead, this, &ModelFetcher::onData);
	connect(reply, &QNetworkReply::finished, this, &ModelFetcher::onDownloaded);
	emit progress(model().repo, file().path, received, remote.size);
}

// A hub that does not resume answers the whole file: the piece is dropped.
void ModelFetcher::onMetaData()
{
	// A 206 continues the piece. A 200 to a Range request starts from byte 0, so the file is
	// emptied before onData() writes, or the content would be appended to the old piece.
	if (!resuming || statusOf(reply) != kHttpOk)
		return;
	resuming = false;
	partial->resize(0);
	partial->seek(0);
	received = 0;
}

void ModelFetcher::onData()
{
	// The body of an error answer must not get into the file.
	const int status = statusOf(reply);
	if (status != kHttpOk && status != kHttpPartial)
		return;
	const QByteArray data = reply->readAll();
	// A short write, as on a full disk, ends the request; onDownloaded() then handles it like a
	// connection that was cut off.
	if (partial->write(data) != data.size()) {
		reply->abort();
		return;
	}
	received += data.size();
	if (received - reported >= kProgressStep) {
		reported = received;
		emit progress(model().repo, file().path, received, remote.size);
	}
}

void ModelFetcher::onDownloaded()
{
	if (reply) {
		reply->deleteLater();
		// Takes what is still unread before the count is compared with the expected size.
		onData();
		const int status = statusOf(reply);
		const bool failed = reply->error() != QNetworkReply::NoError;
		const QString why = reply->errorString();
		reply = nullptr;
		if (failed || received < remote.size) {
			partial->flush();
			// A refusal by the server is not tried again and its piece is dropped. Status 0, 200
			// or 206 means the transfer broke, and the piece is kept for the next try.
			if (status != kHttpOk && status != kHttpPartial && status != 0) {
				partial->remove();
				fail(QStringLiteral("%1 answered HTTP %2 for the content of %3")
					     .arg(hub.toString())
					     .arg(status)
					     .arg(file().path));
				return;
			}
			// download() counts the tries and goes on from the piece's size, so after the third
			// broken transfer the file is given up.
			if (attempts < kMaxAttempts) {
				download();
				return;
			}
			fail(QStringLiteral("%1 cut off after %2 of %3 bytes (%4); the next fetch resumes it")
				     .arg(file().path)
				     .arg(received)
				     .arg(remote.size)
				     .arg(why));
			return;
		}
	}
	emit progress(model().repo, file().path, received, remote.size);
	QString error;
	if (!finishFile(&error)) {
		fail(error);
		return;
	}
	nextFile();
}

// What is wrong with the file's content, empty when nothing: its size, the
// hub's checksum (its ETag: SHA-256 or a Git blob hash) and the reference's.
QString ModelFetcher::checkContent()
{
	partial->flush();
	// The size comes first, as it spares reading the whole file when it is already wrong.
	if (partial->size() != remote.size)
		return QStringLiteral("%1 is %2 bytes, not %3").arg(file().path).arg(partial->size()).arg(remote.size);
	const QByteArray etag = remote.etag.toLatin1();
	QByteArray sha256;
	if (etag.size() == kSha1Hex) {
		const QByteArray blob = gitBlobHash(*partial);
		if (blob != etag)
			return QStringLiteral("%1: Git blob hash %2, the hub says %3")
				.arg(file().path, QString::fromLatin1(blob), remote.etag);
	} else if (etag.size() == kSha256Hex || !file().sha256.isEmpty()) {
		sha256 = hashFile(*partial, QCryptographicHash::Sha256, QByteArray());
	}
	if (etag.size() == kSha256Hex && sha256 != etag)
		return QStringLiteral("%1: SHA-256 %2, the hub says %3")
			.arg(file().path, QString::fromLatin1(sha256), remote.etag);
	if (!file().sha256.isEmpty() && sha256 != file().sha256)
		return QStringLiteral("%1: SHA-256 %2, expected %3")
			.arg(file().path, QString::fromLatin1(sha256), QString::fromLatin1(file().sha256));
	return QString();
}

// Checks the whole file, then moves it to its blob and links it; a file
// that fails its check is removed.
bool ModelFetcher::finishFile(QString *error)
{
	*error = checkContent();
	if (!error->isEmpty()) {
		// Kept on disk, a bad piece of full length would be taken as complete by the next
		// download() and fail again each time.
		partial->remove();
		partial.reset();
		return false;
	}
	partial->close();
	const QString blob = cache.blobPath(model().repo, remote.etag);
	// The blob's name appears only now, with checked content; onAsked() relies on that when it
	// finds a blob.
	if (!partial->rename(blob)) {
		*error = QStringLiteral("cannot move %1 to %2").arg(partial->fileName(), blob);
		partial->remove();
		partial.reset();
		return false;
	}
	partial.reset();
	// If only the link fails, the blob stays, and the next fetch links it without a download.
	return cache.link(model().repo, model().revision, remote.commit, file().path, remote.etag, error);
}

void ModelFetcher::fail(const QString &reason)
{
	// Closes the file but leaves it on disk, so a cut-off piece can be resumed. The model's
	// remaining files are skipped and the next model starts.
	partial.reset();
	emit missing(model().repo, reason);
	queue.removeFirst();
	nextModel();
}
