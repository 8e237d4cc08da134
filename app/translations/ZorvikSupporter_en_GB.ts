<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name>ExitMessageDialog</name>
    <message>
        <source>device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your %DEVICENAME% is currently installing new items. Please don&apos;t disconnect your %DEVICENAME% or exit %APPNAME% until installation is complete.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%APPNAME% helps you manage the contents and services on your %DEVICENAME%. Are you sure you want to quit %APPNAME%?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Don&apos;t show this message anymore.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HotfixDialog</name>
    <message>
        <source>Kestrova support application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t show this message again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainDialog</name>
    <message>
        <source>Not connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Busy...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Communication failure</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Broken</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find Updates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1% done</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>KB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, %1 of %2 %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, %1 hours remaining</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, %1 min. remaining</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>km</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Home</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plan a route</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find a location</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>More</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The settings of %APPNAME%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hides %APPNAME%, which keeps serving your navigation device in the background. Start %APPNAME% again to bring its icon back. Shift+Close ends %APPNAME%.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Kestrova</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to download the installer for KB 959765.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to download content for your %1 with ID %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please consult your network settings.

The URL is as follows:
%1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy message to clipboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The installation on your %1 with ID %2 failed because the system went to sleep.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please consult your Power Save settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %TARNEX% memory card is read only, please contact customer support</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is not enough free space on your computer for a backup of the %TARNEX% memory card. Do you wish to continue the installation directly on the memory card?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There will be no backup: if the installation is interrupted, the memory card cannot be restored. Keep the memory card in place until the installation has finished.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue without Backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%APPNAME% keeps serving your navigation device in the background.
Start %APPNAME% again to bring its icon back.
Shift+Close ends %APPNAME%.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %TARNEX% memory card is up to date. Do you wish to eject it safely now?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Take the memory card out only once it has been ejected.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Eject</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Not now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %TARNEX% memory card can be taken out now.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %TARNEX% memory card could not be ejected.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The last update of the %TARNEX% memory card did not finish. A backup of the memory card from %1 is on your computer. Do you wish to restore it to the memory card?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If you cancel, the memory card is left as it is.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PreferencesDialog</name>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;General</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Co&amp;nnections</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cac&amp;he</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bac&amp;kup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Abou&amp;t</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Save settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>St&amp;art %APPNAME% when the computer starts (recommended)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tell &amp;me when updates are available (recommended)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every day</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every week</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every month</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Only at start-up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ch&amp;eck:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>English</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>United Kingdom</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Co&amp;untry:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Direct connection to the internet (default)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Use System Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Manual proxy configuration:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Proxy:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>P&amp;ort:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Verify connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Test &amp;availability</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Web Connector port:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cache &amp;large content items on my computer (recommended)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>B&amp;rowse</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cache folder:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Empty the cache</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This can be useful to remove old and unused items from the cache.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Empty the cache</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete the %1 of downloaded items in the cache?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Items a device still needs are downloaded again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Information:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updates can be made either directly to the memory card or to a backup stored on your computer. Having a backup is safer, but first creating a backup, updating the backup then copying the complete backup back to the memory card will take more time.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Note:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To prevent corruption of the file system on the memory card, do not eject the memory card while Tarnex Toolbox is updating. Also, when Tarnex Toolbox says the memory card is up-to-date, please use safe-eject to remove the memory card from your computer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The current version of %APPNAME% is (%CURRENTVERSION%). A newer Beta version is available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click here to install this Beta version (%LATESTVERSION%).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The current version of %APPNAME% is (%CURRENTVERSION%). A newer version is available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click here to install the latest version (%LATESTVERSION%).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You are using the latest version of %APPNAME% (%CURRENTVERSION%).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open-source notices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Licence agreement</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install &amp;Beta versions when available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cache &amp;folder:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Update the memory card through a backup on my computer (recommended)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StatusDisplay</name>
    <message>
        <source>There is a critical update for %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is a beta update available for %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is an update available for %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please connect your %TARNEX% memory card.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please connect your navigation device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is one new item available for your %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There are %1 new items available for your %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is one new item available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There are %1 new items available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is one item available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New item %1 is now available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New item %1 is now available for your %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click here to install now.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click here to install now or connect your %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please connect your %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please keep your %TARNEX% memory card connected!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please keep your navigation device connected!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Busy...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please keep your %1 connected!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Busy preparing backup copy...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Busy restoring the backup copy...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updating content to the local backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Something has gone wrong with your navigation device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is not enough free disk space available on the %TARNEX% memory card,</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>to install the content items.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %TARNEX% memory card was ejected while %APPNAME% was writing to the card.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%TARNEX% will probably not recognize the memory card correctly.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please reinsert the memory card to restart the update of content</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Something has gone wrong with your %TARNEX% memory card.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please contact Customer Support.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please connect your %TARNEX% memory card
to get updates.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please connect your navigation
device to get updates.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your %TARNEX% memory card is up-to-date.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your navigation device is
up-to-date.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your %1 is up-to-date.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New items waiting for installation.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading application update...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading application update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading items...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading items for your %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No disk space available on your computer for caching.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please free up disk space to resume.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please free up disk space on your computer to resume.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Communication failure
with your %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please check your internet connection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installation interrupted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please reconnect your navigation device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please reconnect your %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finished working with your %TARNEX% memory card.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can safely disconnect your %TARNEX% memory card.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finished working with your navigation device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can safely disconnect your navigation device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloads paused...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kestrova cannot use the web connector port %1
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please select another port via Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting to Velmora...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting to Zorvik...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Busy repairing your navigation device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Busy repairing your %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please keep it connected!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This %TARNEX% memory card has been corrupted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please insert the %TARNEX% memory card into</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the navigation device in your car.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If the problem persists, contact Customer Support.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection with Velmora server lost...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection with Zorvik server lost...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VolumeEjectAction</name>
    <message>
        <source>your navigation device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 was ejected after its install: you can now unplug it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Safely removing %1...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can now unplug %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is flushed; it is safe to unplug it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 could not be removed safely: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Safely &amp;remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Safely remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writes everything to %1 and ejects it, so that you can unplug it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Safely remove %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
