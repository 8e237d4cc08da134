<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="de_DE" sourcelanguage="en_GB">
<context>
    <name>ExitMessageDialog</name>
    <message>
        <source>device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Your %DEVICENAME% is currently installing new items. Please don't disconnect your %DEVICENAME% or exit %APPNAME% until installation is complete.</source>
        <translation>Ihr %DEVICENAME% installiert gerade neue Inhalte. Bitte trennen Sie Ihr %DEVICENAME% nicht und beenden Sie %APPNAME% nicht, bevor die Installation abgeschlossen ist.</translation>
    </message>
    <message>
        <source>%APPNAME% helps you manage the contents and services on your %DEVICENAME%. Are you sure you want to quit %APPNAME%?</source>
        <translation>%APPNAME% hilft Ihnen, die Inhalte und Dienste auf Ihrem %DEVICENAME% zu verwalten. Möchten Sie %APPNAME% wirklich beenden?</translation>
    </message>
    <message>
        <source>&amp;Don't show this message anymore.</source>
        <translation>Diese Meldung &amp;nicht mehr anzeigen.</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Quit %APPNAME%</source>
        <translation>%APPNAME% beenden</translation>
    </message>
</context>
<context>
    <name>HotfixDialog</name>
    <message>
        <source>Kestrova support application</source>
        <translation>Kestrova-Hilfsprogramm</translation>
    </message>
    <message>
        <source>Don't show this message again.</source>
        <translation>Diese Meldung nicht wieder anzeigen.</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>MainDialog</name>
    <message>
        <source>Not connected</source>
        <translation>Nicht verbunden</translation>
    </message>
    <message>
        <source>Connect device</source>
        <translation>Gerät verbinden</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>Verbindung wird hergestellt...</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Busy...</source>
        <translation>Beschäftigt...</translation>
    </message>
    <message>
        <source>Communication failure</source>
        <translation>Kommunikationsfehler</translation>
    </message>
    <message>
        <source>Broken</source>
        <translation>Defekt</translation>
    </message>
    <message>
        <source>Find Updates</source>
        <translation>Nach Aktualisierungen suchen</translation>
    </message>
    <message>
        <source>%1% done</source>
        <translation>%1% erledigt</translation>
    </message>
    <message>
        <source>bytes</source>
        <translation>Bytes</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>KB</translation>
    </message>
    <message>
        <source>, %1 of %2 %3</source>
        <translation>, %1 von %2 %3</translation>
    </message>
    <message>
        <source>, %1 hours remaining</source>
        <translation>, noch %1 Stunden</translation>
    </message>
    <message>
        <source>, %1 min. remaining</source>
        <translation>, noch %1 Min.</translation>
    </message>
    <message>
        <source>km</source>
        <translation>km</translation>
    </message>
    <message>
        <source>&amp;Settings</source>
        <translation>&amp;Einstellungen</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>Startseite</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Konto</translation>
    </message>
    <message>
        <source>Plan a route</source>
        <translation>Route planen</translation>
    </message>
    <message>
        <source>Find a location</source>
        <translation>Ort finden</translation>
    </message>
    <message>
        <source>More</source>
        <translation>Mehr</translation>
    </message>
    <message>
        <source>The settings of %APPNAME%</source>
        <translation>Die Einstellungen von %APPNAME%</translation>
    </message>
    <message>
        <source>Hides %APPNAME%, which keeps serving your navigation device in the background. Start %APPNAME% again to bring its icon back. Shift+Close ends %APPNAME%.</source>
        <translation>Blendet %APPNAME% aus; es bedient Ihr Navigationsgerät im Hintergrund weiter. Starten Sie %APPNAME% erneut, um sein Symbol zurückzuholen. Umschalt+Schließen beendet %APPNAME%.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Your %1 is up to date.</source>
        <translation>Ihr %1 ist auf dem neuesten Stand.</translation>
    </message>
    <message>
        <source>Your %1 is up to date. Choose Safely remove before you unplug it.</source>
        <translation>Ihr %1 ist auf dem neuesten Stand. Wählen Sie „Sicher entfernen“, bevor Sie es abziehen.</translation>
    </message>
    <message>
        <source>Ejected</source>
        <translation>Ausgeworfen</translation>
    </message>
    <message>
        <source>Not ejected</source>
        <translation>Nicht ausgeworfen</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Install finished</source>
        <translation>Installation abgeschlossen</translation>
    </message>
    <message>
        <source>Install failed</source>
        <translation>Installation fehlgeschlagen</translation>
    </message>
    <message>
        <source>Navigation device opened</source>
        <translation>Navigationsgerät geöffnet</translation>
    </message>
    <message>
        <source>%APPNAME% opened your navigation device at %1 to bring it up to date.</source>
        <translation>%APPNAME% hat Ihr Navigationsgerät unter %1 geöffnet, um es zu aktualisieren.</translation>
    </message>
    <message>
        <source>Navigation device not opened</source>
        <translation>Navigationsgerät nicht geöffnet</translation>
    </message>
    <message>
        <source>Your navigation device could not be opened. Open it in the file manager: %APPNAME% then brings it up to date.</source>
        <translation>Ihr Navigationsgerät konnte nicht geöffnet werden. Öffnen Sie es in der Dateiverwaltung: %APPNAME% aktualisiert es dann.</translation>
    </message>
    <message>
        <source>New items</source>
        <translation>Neue Inhalte</translation>
    </message>
    <message>
        <source>Open Kestrova</source>
        <translation>Kestrova öffnen</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Failed to download the installer for KB 959765.</source>
        <translation>Das Installationsprogramm für KB 959765 konnte nicht heruntergeladen werden.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Failed to download content for your %1 with ID %2</source>
        <translation>Inhalte für Ihr %1 mit der ID %2 konnten nicht heruntergeladen werden</translation>
    </message>
    <message>
        <source>Please consult your network settings.

The URL is as follows:
%1.</source>
        <translation>Bitte prüfen Sie Ihre Netzwerkeinstellungen.

Die Adresse lautet:
%1.</translation>
    </message>
    <message>
        <source>Network Settings</source>
        <translation>Netzwerkeinstellungen</translation>
    </message>
    <message>
        <source>Copy message to clipboard</source>
        <translation>Meldung in die Zwischenablage kopieren</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>The installation on your %1 with ID %2 failed because the system went to sleep.</source>
        <translation>Die Installation auf Ihrem %1 mit der ID %2 ist fehlgeschlagen, weil der Computer in den Ruhezustand ging.</translation>
    </message>
    <message>
        <source>Please consult your Power Save settings.</source>
        <translation>Bitte prüfen Sie Ihre Energiespareinstellungen.</translation>
    </message>
    <message>
        <source>The %TARNEX% memory card is read only, please contact customer support</source>
        <translation>Die %TARNEX%-Speicherkarte ist schreibgeschützt, bitte wenden Sie sich an den Kundendienst</translation>
    </message>
    <message>
        <source>There is not enough free space on your computer for a backup of the %TARNEX% memory card. Do you wish to continue the installation directly on the memory card?</source>
        <translation>Auf Ihrem Computer ist nicht genug freier Platz für eine Sicherung der %TARNEX%-Speicherkarte. Möchten Sie die Installation direkt auf der Speicherkarte fortsetzen?</translation>
    </message>
    <message>
        <source>There will be no backup: if the installation is interrupted, the memory card cannot be restored. Keep the memory card in place until the installation has finished.</source>
        <translation>Es wird keine Sicherung geben: Wird die Installation unterbrochen, kann die Speicherkarte nicht wiederhergestellt werden. Lassen Sie die Speicherkarte eingesteckt, bis die Installation abgeschlossen ist.</translation>
    </message>
    <message>
        <source>Continue without Backup</source>
        <translation>Ohne Sicherung fortsetzen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>%APPNAME% keeps serving your navigation device in the background.
Start %APPNAME% again to bring its icon back.
Shift+Close ends %APPNAME%.</source>
        <translation>%APPNAME% bedient Ihr Navigationsgerät im Hintergrund weiter.
Starten Sie %APPNAME% erneut, um sein Symbol zurückzuholen.
Umschalt+Schließen beendet %APPNAME%.</translation>
    </message>
    <message>
        <source>The %TARNEX% memory card is up to date. Do you wish to eject it safely now?</source>
        <translation>Die %TARNEX%-Speicherkarte ist auf dem neuesten Stand. Möchten Sie sie jetzt sicher auswerfen?</translation>
    </message>
    <message>
        <source>Take the memory card out only once it has been ejected.</source>
        <translation>Nehmen Sie die Speicherkarte erst heraus, wenn sie ausgeworfen wurde.</translation>
    </message>
    <message>
        <source>&amp;Eject</source>
        <translation>&amp;Auswerfen</translation>
    </message>
    <message>
        <source>&amp;Not now</source>
        <translation>&amp;Nicht jetzt</translation>
    </message>
    <message>
        <source>The %TARNEX% memory card can be taken out now.</source>
        <translation>Die %TARNEX%-Speicherkarte kann jetzt herausgenommen werden.</translation>
    </message>
    <message>
        <source>The %TARNEX% memory card could not be ejected.</source>
        <translation>Die %TARNEX%-Speicherkarte konnte nicht ausgeworfen werden.</translation>
    </message>
    <message>
        <source>The last update of the %TARNEX% memory card did not finish. A backup of the memory card from %1 is on your computer. Do you wish to restore it to the memory card?</source>
        <translation>Die letzte Aktualisierung der %TARNEX%-Speicherkarte wurde nicht abgeschlossen. Auf Ihrem Computer liegt eine Sicherung der Speicherkarte vom %1. Möchten Sie sie auf die Speicherkarte zurückschreiben?</translation>
    </message>
    <message>
        <source>If you cancel, the memory card is left as it is.</source>
        <translation>Wenn Sie abbrechen, bleibt die Speicherkarte, wie sie ist.</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Wiederherstellen</translation>
    </message>
</context>
<context>
    <name>PreferencesDialog</name>
    <message>
        <source>&amp;Language:</source>
        <translation>&amp;Sprache:</translation>
    </message>
    <message>
        <source>The desktop&apos;s language</source>
        <translation>Die Sprache der Arbeitsumgebung</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>&amp;General</source>
        <translation>&amp;Allgemein</translation>
    </message>
    <message>
        <source>Co&amp;nnections</source>
        <translation>&amp;Verbindungen</translation>
    </message>
    <message>
        <source>Cac&amp;he</source>
        <translation>&amp;Zwischenspeicher</translation>
    </message>
    <message>
        <source>Bac&amp;kup</source>
        <translation>&amp;Sicherung</translation>
    </message>
    <message>
        <source>Abou&amp;t</source>
        <translation>&amp;Info</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>Abb&amp;rechen</translation>
    </message>
    <message>
        <source>&amp;Save settings</source>
        <translation>Einstellungen s&amp;peichern</translation>
    </message>
    <message>
        <source>St&amp;art %APPNAME% when the computer starts (recommended)</source>
        <translation>%APPNAME% beim Start des &amp;Computers starten (empfohlen)</translation>
    </message>
    <message>
        <source>Tell &amp;me when updates are available (recommended)</source>
        <translation>&amp;Mich über verfügbare Aktualisierungen informieren (empfohlen)</translation>
    </message>
    <message>
        <source>Every day</source>
        <translation>Täglich</translation>
    </message>
    <message>
        <source>Every week</source>
        <translation>Wöchentlich</translation>
    </message>
    <message>
        <source>Every month</source>
        <translation>Monatlich</translation>
    </message>
    <message>
        <source>Only at start-up</source>
        <translation>Nur beim Start</translation>
    </message>
    <message>
        <source>Ch&amp;eck:</source>
        <translation>Prü&amp;fen:</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Englisch</translation>
    </message>
    <message>
        <source>United Kingdom</source>
        <translation>Vereinigtes Königreich</translation>
    </message>
    <message>
        <source>Co&amp;untry:</source>
        <translation>&amp;Land:</translation>
    </message>
    <message>
        <source>&amp;Direct connection to the internet (default)</source>
        <translation>&amp;Direkte Verbindung zum Internet (Standard)</translation>
    </message>
    <message>
        <source>&amp;Use System Settings</source>
        <translation>S&amp;ystemeinstellungen verwenden</translation>
    </message>
    <message>
        <source>&amp;Manual proxy configuration:</source>
        <translation>Ma&amp;nuelle Proxy-Konfiguration:</translation>
    </message>
    <message>
        <source>&amp;Proxy:</source>
        <translation>Pro&amp;xy:</translation>
    </message>
    <message>
        <source>P&amp;ort:</source>
        <translation>P&amp;ort:</translation>
    </message>
    <message>
        <source>&amp;Verify connection</source>
        <translation>Verbindung prüf&amp;en</translation>
    </message>
    <message>
        <source>Test &amp;availability</source>
        <translation>Verfü&amp;gbarkeit prüfen</translation>
    </message>
    <message>
        <source>&amp;Web Connector port:</source>
        <translation>Port des &amp;Web-Connectors:</translation>
    </message>
    <message>
        <source>Cache &amp;large content items on my computer (recommended)</source>
        <translation>&amp;Große Inhalte auf meinem Computer zwischenspeichern (empfohlen)</translation>
    </message>
    <message>
        <source>B&amp;rowse</source>
        <translation>Durchsuc&amp;hen</translation>
    </message>
    <message>
        <source>Cache folder:</source>
        <translation>Zwischenspeicher-Ordner:</translation>
    </message>
    <message>
        <source>&amp;Empty the cache</source>
        <translation>Zwischenspeicher &amp;leeren</translation>
    </message>
    <message>
        <source>This can be useful to remove old and unused items from the cache.</source>
        <translation>Damit entfernen Sie alte und nicht mehr benötigte Inhalte aus dem Zwischenspeicher.</translation>
    </message>
    <message>
        <source>Empty the cache</source>
        <translation>Zwischenspeicher leeren</translation>
    </message>
    <message>
        <source>Delete the %1 of downloaded items in the cache?</source>
        <translation>Die %1 heruntergeladener Inhalte im Zwischenspeicher löschen?</translation>
    </message>
    <message>
        <source>Items a device still needs are downloaded again.</source>
        <translation>Inhalte, die ein Gerät noch braucht, werden erneut heruntergeladen.</translation>
    </message>
    <message>
        <source>Information:</source>
        <translation>Information:</translation>
    </message>
    <message>
        <source>Updates can be made either directly to the memory card or to a backup stored on your computer. Having a backup is safer, but first creating a backup, updating the backup then copying the complete backup back to the memory card will take more time.</source>
        <translation>Aktualisierungen können direkt auf die Speicherkarte oder auf eine Sicherung auf Ihrem Computer erfolgen. Eine Sicherung ist sicherer, aber das Anlegen, Aktualisieren und Zurückkopieren der Sicherung auf die Speicherkarte dauert länger.</translation>
    </message>
    <message>
        <source>Note:</source>
        <translation>Hinweis:</translation>
    </message>
    <message>
        <source>To prevent corruption of the file system on the memory card, do not eject the memory card while Tarnex Toolbox is updating. Also, when Tarnex Toolbox says the memory card is up-to-date, please use safe-eject to remove the memory card from your computer.</source>
        <translation>Damit das Dateisystem der Speicherkarte nicht beschädigt wird, werfen Sie die Speicherkarte nicht aus, während Tarnex Toolbox aktualisiert. Wenn Tarnex Toolbox meldet, dass die Speicherkarte aktuell ist, entfernen Sie sie bitte über „Sicher entfernen“.</translation>
    </message>
    <message>
        <source>The current version of %APPNAME% is (%CURRENTVERSION%). A newer Beta version is available.</source>
        <translation>Die aktuelle Version von %APPNAME% ist (%CURRENTVERSION%). Eine neuere Beta-Version ist verfügbar.</translation>
    </message>
    <message>
        <source>Click here to install this Beta version (%LATESTVERSION%).</source>
        <translation>Hier klicken, um diese Beta-Version (%LATESTVERSION%) zu installieren.</translation>
    </message>
    <message>
        <source>The current version of %APPNAME% is (%CURRENTVERSION%). A newer version is available.</source>
        <translation>Die aktuelle Version von %APPNAME% ist (%CURRENTVERSION%). Eine neuere Version ist verfügbar.</translation>
    </message>
    <message>
        <source>Click here to install the latest version (%LATESTVERSION%).</source>
        <translation>Hier klicken, um die neueste Version (%LATESTVERSION%) zu installieren.</translation>
    </message>
    <message>
        <source>You are using the latest version of %APPNAME% (%CURRENTVERSION%).</source>
        <translation>Sie verwenden die neueste Version von %APPNAME% (%CURRENTVERSION%).</translation>
    </message>
    <message>
        <source>Open-source notices</source>
        <translation>Open-Source-Hinweise</translation>
    </message>
    <message>
        <source>Licence agreement</source>
        <translation>Lizenzvereinbarung</translation>
    </message>
    <message>
        <source>Install &amp;Beta versions when available</source>
        <translation>&amp;Beta-Versionen installieren, wenn verfügbar</translation>
    </message>
    <message>
        <source>Cache &amp;folder:</source>
        <translation>Zwischenspeicher-&amp;Ordner:</translation>
    </message>
    <message>
        <source>&amp;Update the memory card through a backup on my computer (recommended)</source>
        <translation>Speicherkarte über eine Sicherung auf meinem Computer akt&amp;ualisieren (empfohlen)</translation>
    </message>
</context>
<context>
    <name>StatusDisplay</name>
    <message>
        <source>Try again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>navigation device</source>
        <translation>Navigationsgerät</translation>
    </message>
    <message>
        <source>The Zorvik services could not be reached.</source>
        <translation>Die Zorvik-Dienste waren nicht erreichbar.</translation>
    </message>
    <message>
        <source>The Velmora services could not be reached.</source>
        <translation>Die Velmora-Dienste waren nicht erreichbar.</translation>
    </message>
    <message>
        <source>%1 tries again at %2.</source>
        <translation>%1 versucht es um %2 erneut.</translation>
    </message>
    <message>
        <source>%1 tries again shortly.</source>
        <translation>%1 versucht es gleich erneut.</translation>
    </message>
    <message>
        <source>less than a minute left</source>
        <translation>weniger als eine Minute übrig</translation>
    </message>
    <message>
        <source>about a minute left</source>
        <translation>etwa eine Minute übrig</translation>
    </message>
    <message>
        <source>about %1 minutes left</source>
        <translation>etwa %1 Minuten übrig</translation>
    </message>
    <message>
        <source>about an hour left</source>
        <translation>etwa eine Stunde übrig</translation>
    </message>
    <message>
        <source>about %1 hours left</source>
        <translation>etwa %1 Stunden übrig</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>Choose Safely remove before you unplug it.</source>
        <translation>Wählen Sie „Sicher entfernen“, bevor Sie es abziehen.</translation>
    </message>
    <message>
        <source>If it fails again, please contact Customer Support.</source>
        <translation>Schlägt es wieder fehl, wenden Sie sich bitte an den Kundendienst.</translation>
    </message>
    <message>
        <source>There is a critical update for %1.</source>
        <translation>Es gibt eine wichtige Aktualisierung für %1.</translation>
    </message>
    <message>
        <source>There is a beta update available for %1.</source>
        <translation>Für %1 ist eine Beta-Aktualisierung verfügbar.</translation>
    </message>
    <message>
        <source>There is an update available for %1.</source>
        <translation>Für %1 ist eine Aktualisierung verfügbar.</translation>
    </message>
    <message>
        <source>Install now</source>
        <translation>Jetzt installieren</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Please connect your %TARNEX% memory card.</source>
        <translation>Bitte schließen Sie Ihre %TARNEX%-Speicherkarte an.</translation>
    </message>
    <message>
        <source>Please connect your navigation device.</source>
        <translation>Bitte schließen Sie Ihr Navigationsgerät an.</translation>
    </message>
    <message>
        <source>There is one new item available for your %1.</source>
        <translation>Für Ihr %1 ist ein neuer Inhalt verfügbar.</translation>
    </message>
    <message>
        <source>There are %1 new items available for your %2.</source>
        <translation>Für Ihr %2 sind %1 neue Inhalte verfügbar.</translation>
    </message>
    <message>
        <source>There is one new item available.</source>
        <translation>Ein neuer Inhalt ist verfügbar.</translation>
    </message>
    <message>
        <source>There are %1 new items available.</source>
        <translation>%1 neue Inhalte sind verfügbar.</translation>
    </message>
    <message>
        <source>There is one item available.</source>
        <translation>Ein Inhalt ist verfügbar.</translation>
    </message>
    <message>
        <source>New item %1 is now available.</source>
        <translation>Der neue Inhalt %1 ist jetzt verfügbar.</translation>
    </message>
    <message>
        <source>New item %1 is now available for your %2.</source>
        <translation>Der neue Inhalt %1 ist jetzt für Ihr %2 verfügbar.</translation>
    </message>
    <message>
        <source>Click here to install now.</source>
        <translation>Hier klicken, um jetzt zu installieren.</translation>
    </message>
    <message>
        <source>Click here to install now or connect your %1.</source>
        <translation>Hier klicken, um jetzt zu installieren, oder schließen Sie Ihr %1 an.</translation>
    </message>
    <message>
        <source>Please connect your %1.</source>
        <translation>Bitte schließen Sie Ihr %1 an.</translation>
    </message>
    <message>
        <source>Please keep your %TARNEX% memory card connected!</source>
        <translation>Bitte lassen Sie Ihre %TARNEX%-Speicherkarte angeschlossen!</translation>
    </message>
    <message>
        <source>Please keep your navigation device connected!</source>
        <translation>Bitte lassen Sie Ihr Navigationsgerät angeschlossen!</translation>
    </message>
    <message>
        <source>Busy...</source>
        <translation>Beschäftigt...</translation>
    </message>
    <message>
        <source>Please keep your %1 connected!</source>
        <translation>Bitte lassen Sie Ihr %1 angeschlossen!</translation>
    </message>
    <message>
        <source>Busy preparing backup copy...</source>
        <translation>Sicherungskopie wird vorbereitet...</translation>
    </message>
    <message>
        <source>Busy restoring the backup copy...</source>
        <translation>Sicherungskopie wird wiederhergestellt...</translation>
    </message>
    <message>
        <source>Updating content to the local backup</source>
        <translation>Inhalte der lokalen Sicherung werden aktualisiert</translation>
    </message>
    <message>
        <source>Something has gone wrong with your navigation device.</source>
        <translation>Mit Ihrem Navigationsgerät ist etwas schiefgegangen.</translation>
    </message>
    <message>
        <source>There is not enough free disk space available on the %TARNEX% memory card,</source>
        <translation>Auf der %TARNEX%-Speicherkarte ist nicht genug freier Platz,</translation>
    </message>
    <message>
        <source>to install the content items.</source>
        <translation>um die Inhalte zu installieren.</translation>
    </message>
    <message>
        <source>The %TARNEX% memory card was ejected while %APPNAME% was writing to the card.</source>
        <translation>Die %TARNEX%-Speicherkarte wurde entfernt, während %APPNAME% auf die Karte schrieb.</translation>
    </message>
    <message>
        <source>%TARNEX% will probably not recognize the memory card correctly.</source>
        <translation>%TARNEX% erkennt die Speicherkarte wahrscheinlich nicht richtig.</translation>
    </message>
    <message>
        <source>Please reinsert the memory card to restart the update of content</source>
        <translation>Bitte stecken Sie die Speicherkarte wieder ein, um die Aktualisierung neu zu starten</translation>
    </message>
    <message>
        <source>Something has gone wrong with your %TARNEX% memory card.</source>
        <translation>Mit Ihrer %TARNEX%-Speicherkarte ist etwas schiefgegangen.</translation>
    </message>
    <message>
        <source>Please contact Customer Support.</source>
        <translation>Bitte wenden Sie sich an den Kundendienst.</translation>
    </message>
    <message>
        <source>Please connect your %TARNEX% memory card
to get updates.</source>
        <translation>Bitte schließen Sie Ihre %TARNEX%-Speicherkarte an,
um Aktualisierungen zu erhalten.</translation>
    </message>
    <message>
        <source>Please connect your navigation
device to get updates.</source>
        <translation>Bitte schließen Sie Ihr Navigationsgerät an,
um Aktualisierungen zu erhalten.</translation>
    </message>
    <message>
        <source>Your %TARNEX% memory card is up-to-date.</source>
        <translation>Ihre %TARNEX%-Speicherkarte ist auf dem neuesten Stand.</translation>
    </message>
    <message>
        <source>Your navigation device is
up-to-date.</source>
        <translation>Ihr Navigationsgerät ist
auf dem neuesten Stand.</translation>
    </message>
    <message>
        <source>Your %1 is up-to-date.</source>
        <translation>Ihr %1 ist auf dem neuesten Stand.</translation>
    </message>
    <message>
        <source>New items waiting for installation.</source>
        <translation>Neue Inhalte warten auf die Installation.</translation>
    </message>
    <message>
        <source>Downloading application update...</source>
        <translation>Programmaktualisierung wird heruntergeladen...</translation>
    </message>
    <message>
        <source>Downloading application update</source>
        <translation>Programmaktualisierung wird heruntergeladen</translation>
    </message>
    <message>
        <source>Downloading items...</source>
        <translation>Inhalte werden heruntergeladen...</translation>
    </message>
    <message>
        <source>Downloading items for your %1</source>
        <translation>Inhalte für Ihr %1 werden heruntergeladen</translation>
    </message>
    <message>
        <source>No disk space available on your computer for caching.</source>
        <translation>Auf Ihrem Computer ist kein Platz für den Zwischenspeicher.</translation>
    </message>
    <message>
        <source>Please free up disk space to resume.</source>
        <translation>Bitte geben Sie Speicherplatz frei, um fortzufahren.</translation>
    </message>
    <message>
        <source>Please free up disk space on your computer to resume.</source>
        <translation>Bitte geben Sie Speicherplatz auf Ihrem Computer frei, um fortzufahren.</translation>
    </message>
    <message>
        <source>Communication failure
with your %1</source>
        <translation>Kommunikationsfehler
mit Ihrem %1</translation>
    </message>
    <message>
        <source>Please check your internet connection.</source>
        <translation>Bitte prüfen Sie Ihre Internetverbindung.</translation>
    </message>
    <message>
        <source>Installation interrupted.</source>
        <translation>Installation unterbrochen.</translation>
    </message>
    <message>
        <source>Please reconnect your navigation device.</source>
        <translation>Bitte schließen Sie Ihr Navigationsgerät erneut an.</translation>
    </message>
    <message>
        <source>Please reconnect your %1.</source>
        <translation>Bitte schließen Sie Ihr %1 erneut an.</translation>
    </message>
    <message>
        <source>Finished working with your %TARNEX% memory card.</source>
        <translation>Die Arbeit mit Ihrer %TARNEX%-Speicherkarte ist abgeschlossen.</translation>
    </message>
    <message>
        <source>You can safely disconnect your %TARNEX% memory card.</source>
        <translation>Sie können Ihre %TARNEX%-Speicherkarte jetzt sicher entfernen.</translation>
    </message>
    <message>
        <source>Finished working with your navigation device.</source>
        <translation>Die Arbeit mit Ihrem Navigationsgerät ist abgeschlossen.</translation>
    </message>
    <message>
        <source>You can disconnect your navigation device now.</source>
        <translation>Sie können Ihr Navigationsgerät jetzt trennen.</translation>
    </message>
    <message>
        <source>Finished working with your %1.</source>
        <translation>Die Arbeit mit Ihrem %1 ist abgeschlossen.</translation>
    </message>
    <message>
        <source>Choose Safely remove before you take it out.</source>
        <translation>Wählen Sie „Sicher entfernen“, bevor Sie sie herausnehmen.</translation>
    </message>
    <message>
        <source>You can safely disconnect your navigation device.</source>
        <translation>Sie können Ihr Navigationsgerät jetzt sicher trennen.</translation>
    </message>
    <message>
        <source>Downloads paused...</source>
        <translation>Downloads angehalten...</translation>
    </message>
    <message>
        <source>Kestrova cannot use the web connector port %1
</source>
        <translation>Kestrova kann den Port %1 des Web-Connectors nicht verwenden
</translation>
    </message>
    <message>
        <source>Please select another port via Settings</source>
        <translation>Bitte wählen Sie in den Einstellungen einen anderen Port</translation>
    </message>
    <message>
        <source>Connecting to Velmora...</source>
        <translation>Verbindung zu Velmora wird hergestellt...</translation>
    </message>
    <message>
        <source>Connecting to Zorvik...</source>
        <translation>Verbindung zu Zorvik wird hergestellt...</translation>
    </message>
    <message>
        <source>Busy repairing your navigation device.</source>
        <translation>Ihr Navigationsgerät wird repariert.</translation>
    </message>
    <message>
        <source>Busy repairing your %1.</source>
        <translation>Ihr %1 wird repariert.</translation>
    </message>
    <message>
        <source>Please keep it connected!</source>
        <translation>Bitte lassen Sie es angeschlossen!</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Wird heruntergeladen...</translation>
    </message>
    <message>
        <source>This %TARNEX% memory card has been corrupted.</source>
        <translation>Diese %TARNEX%-Speicherkarte ist beschädigt.</translation>
    </message>
    <message>
        <source>Please insert the %TARNEX% memory card into</source>
        <translation>Bitte stecken Sie die %TARNEX%-Speicherkarte in</translation>
    </message>
    <message>
        <source>the navigation device in your car.</source>
        <translation>das Navigationsgerät in Ihrem Auto.</translation>
    </message>
    <message>
        <source>If the problem persists, contact Customer Support.</source>
        <translation>Wenn das Problem bleibt, wenden Sie sich an den Kundendienst.</translation>
    </message>
    <message>
        <source>Connection with Velmora server lost...</source>
        <translation>Verbindung zum Velmora-Server unterbrochen...</translation>
    </message>
    <message>
        <source>Connection with Zorvik server lost...</source>
        <translation>Verbindung zum Zorvik-Server unterbrochen...</translation>
    </message>
</context>
<context>
    <name>VolumeEjectAction</name>
    <message>
        <source>%1 is ejected: you can unplug it now.</source>
        <translation>%1 ist ausgeworfen: Sie können es jetzt abziehen.</translation>
    </message>
    <message>
        <source>Ejecting %1... Don&apos;t unplug it yet.</source>
        <translation>%1 wird ausgeworfen... Noch nicht abziehen.</translation>
    </message>
    <message>
        <source>your navigation device</source>
        <translation>Ihr Navigationsgerät</translation>
    </message>
    <message>
        <source>%1 was ejected after its install: you can now unplug it.</source>
        <translation>%1 wurde nach der Installation ausgeworfen: Sie können es jetzt abziehen.</translation>
    </message>
    <message>
        <source>Safely removing %1...</source>
        <translation>%1 wird sicher entfernt...</translation>
    </message>
    <message>
        <source>You can now unplug %1.</source>
        <translation>Sie können %1 jetzt abziehen.</translation>
    </message>
    <message>
        <source>%1 is flushed; it is safe to unplug it.</source>
        <translation>Alles ist auf %1 geschrieben; Sie können es sicher abziehen.</translation>
    </message>
    <message>
        <source>%1 could not be removed safely: %2</source>
        <translation>%1 konnte nicht sicher entfernt werden: %2</translation>
    </message>
    <message>
        <source>Safely &amp;remove</source>
        <translation>Sicher ent&amp;fernen</translation>
    </message>
    <message>
        <source>Safely remove</source>
        <translation>Sicher entfernen</translation>
    </message>
    <message>
        <source>Writes everything to %1 and ejects it, so that you can unplug it.</source>
        <translation>Schreibt alles auf %1 und wirft es aus, damit Sie es abziehen können.</translation>
    </message>
    <message>
        <source>Safely remove %1</source>
        <translation>%1 sicher entfernen</translation>
    </message>
</context>
</TS>
