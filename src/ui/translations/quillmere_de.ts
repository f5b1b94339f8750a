<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Engine</name>
    <message>
        <source>Error: Can&apos;t open file!</source>
        <translation>Fehler: Datei kann nicht geöffnet werden!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t create file!</source>
        <translation>Fehler: Datei kann nicht angelegt werden!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t read file!</source>
        <translation>Fehler: Datei kann nicht gelesen werden!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t write file!</source>
        <translation>Fehler: Datei kann nicht geschrieben werden!</translation>
    </message>
    <message>
        <source>Error: Unable to create backup file.</source>
        <translation>Fehler: Sicherungsdatei kann nicht angelegt werden.</translation>
    </message>
    <message>
        <source>Error: Percent outside range (1-100)</source>
        <translation>Fehler: Prozentwert außerhalb des Bereichs (1-100)</translation>
    </message>
    <message>
        <source>Error: Comment is longer than 65533 bytes.</source>
        <translation>Fehler: Der Kommentar ist länger als 65533 Bytes.</translation>
    </message>
    <message>
        <source>Error: CMYK pictures are not supported.</source>
        <translation>Fehler: CMYK-Bilder werden nicht unterstützt.</translation>
    </message>
    <message>
        <source>Error: Picture is larger than its file can hold.</source>
        <translation>Fehler: Das Bild ist größer, als seine Datei fassen kann.</translation>
    </message>
    <message>
        <source>Cannot create file &quot;%1&quot;. %2</source>
        <translation>Datei „%1“ kann nicht angelegt werden. %2</translation>
    </message>
    <message>
        <source>JPEG error #%1</source>
        <translation>JPEG-Fehler Nr. %1</translation>
    </message>
    <message>
        <source>JPEG error #%1: %2</source>
        <translation>JPEG-Fehler Nr. %1: %2</translation>
    </message>
    <message>
        <source>Error: The copy would be %1 × %2 pixels; JPEG allows at most 65500 on a side.</source>
        <translation>Fehler: Die Kopie wäre %1 × %2 Pixel groß; JPEG erlaubt höchstens 65500 je Seite.</translation>
    </message>
    <message>
        <source>Error: Picture is too large (%1 × %2); the limit is %3 megapixels.</source>
        <translation>Fehler: Das Bild ist zu groß (%1 × %2); die Grenze liegt bei %3 Megapixeln.</translation>
    </message>
    <message>
        <source>Error: Picture needs more memory than allowed (%1 MB).</source>
        <translation>Fehler: Das Bild braucht mehr Speicher als erlaubt (%1 MB).</translation>
    </message>
    <message>
        <source>Error: Can&apos;t encode the copy as %1.</source>
        <translation>Fehler: Die Kopie kann nicht als %1 kodiert werden.</translation>
    </message>
    <message>
        <source>Error: The added text may not contain &quot;/&quot;.</source>
        <translation>Fehler: Der angefügte Text darf kein „/“ enthalten.</translation>
    </message>
    <message>
        <source>Error: No destination folder.</source>
        <translation>Fehler: Kein Zielordner.</translation>
    </message>
    <message>
        <source>Error: The copy would replace its original.</source>
        <translation>Fehler: Die Kopie würde ihr Original ersetzen.</translation>
    </message>
    <message>
        <source>Time: %1 secs</source>
        <translation>Zeit: %1 s</translation>
    </message>
    <message>
        <source>Unable to create directory</source>
        <translation>Ordner kann nicht angelegt werden</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Total: 0 source files</source>
        <translation>Gesamt: 0 Quelldateien</translation>
    </message>
    <message>
        <source>Time: 0 secs</source>
        <translation>Zeit: 0 s</translation>
    </message>
    <message>
        <source>Time taken to process selected files</source>
        <translation>Zeit für die Verarbeitung der gewählten Dateien</translation>
    </message>
    <message>
        <source>Source files</source>
        <translation>Quelldateien</translation>
    </message>
    <message>
        <source>Open destination folder in Explorer</source>
        <translation>Zielordner im Dateimanager öffnen</translation>
    </message>
    <message>
        <source>Destination folder</source>
        <translation>Zielordner</translation>
    </message>
    <message>
        <source>&amp;Destination</source>
        <translation>&amp;Ziel</translation>
    </message>
    <message>
        <source>Compression &amp;quality</source>
        <translation>Kompressions&amp;qualität</translation>
    </message>
    <message>
        <source>Compression quality</source>
        <translation>Kompressionsqualität</translation>
    </message>
    <message>
        <source>Higher value creates better quality but larger files</source>
        <translation>Höhere Werte ergeben bessere Qualität, aber größere Dateien</translation>
    </message>
    <message>
        <source>&amp;Overwrite on saving</source>
        <translation>Beim Speichern &amp;überschreiben</translation>
    </message>
    <message>
        <source>Overwrite files if they exist in destination, otherwise create .BAK file</source>
        <translation>Vorhandene Dateien im Ziel überschreiben, sonst eine .BAK-Datei anlegen</translation>
    </message>
    <message>
        <source>&amp;Inc sub folders</source>
        <translation>&amp;Unterordner einbeziehen</translation>
    </message>
    <message>
        <source>Include sub-folders when dropped or sent</source>
        <translation>Unterordner einbeziehen, wenn Ordner abgelegt oder übergeben werden</translation>
    </message>
    <message>
        <source>&amp;Fast file copy</source>
        <translation>&amp;Schnelle Dateikopie</translation>
    </message>
    <message>
        <source>Buffer size (kb)</source>
        <translation>Puffergröße (KB)</translation>
    </message>
    <message>
        <source>Adjustable buffer size </source>
        <translation>Einstellbare Puffergröße</translation>
    </message>
    <message>
        <source>&amp;Buffer size (kb)</source>
        <translation>&amp;Puffergröße (KB)</translation>
    </message>
    <message>
        <source>Files are saved without change to size or compression but can be renamed</source>
        <translation>Dateien werden ohne Änderung von Größe und Kompression gespeichert, können aber umbenannt werden</translation>
    </message>
    <message>
        <source>Destination size</source>
        <translation>Zielgröße</translation>
    </message>
    <message>
        <source>Full</source>
        <translation>Voll</translation>
    </message>
    <message>
        <source>Half</source>
        <translation>Halb</translation>
    </message>
    <message>
        <source>Quarter</source>
        <translation>Viertel</translation>
    </message>
    <message>
        <source>Eighth</source>
        <translation>Achtel</translation>
    </message>
    <message>
        <source>Defined</source>
        <translation>Eigene</translation>
    </message>
    <message>
        <source>JPEG standard resizing - select Defined to select user sizing</source>
        <translation>JPEG-Standardverkleinerung – „Eigene“ wählen für eine eigene Größe</translation>
    </message>
    <message>
        <source>User defined size</source>
        <translation>Eigene Größe</translation>
    </message>
    <message>
        <source>Largest</source>
        <translation>Längste</translation>
    </message>
    <message>
        <source>Width</source>
        <translation>Breite</translation>
    </message>
    <message>
        <source>Height</source>
        <translation>Höhe</translation>
    </message>
    <message>
        <source>Percent</source>
        <translation>Prozent</translation>
    </message>
    <message>
        <source>Ruling dimension for resizing</source>
        <translation>Maßgebliche Seite für die Größenänderung</translation>
    </message>
    <message>
        <source>Size value</source>
        <translation>Größenwert</translation>
    </message>
    <message>
        <source>Value is pixels unless Percent selected when range is restricted to 1-99</source>
        <translation>Wert in Pixeln; mit „Prozent“ auf 1-99 beschränkt</translation>
    </message>
    <message>
        <source>File renaming</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>Prefix</source>
        <translation>Präfix</translation>
    </message>
    <message>
        <source>Postfix</source>
        <translation>Suffix</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>File name addition</source>
        <translation>Zusatz zum Dateinamen</translation>
    </message>
    <message>
        <source>Added text</source>
        <translation>Angefügter Text</translation>
    </message>
    <message>
        <source>Added text - must comply with rules for setting file names</source>
        <translation>Angefügter Text – muss in Dateinamen erlaubt sein</translation>
    </message>
    <message>
        <source>&amp;GO</source>
        <translation>&amp;LOS</translation>
    </message>
    <message>
        <source>&amp;STOP</source>
        <translation>S&amp;TOPP</translation>
    </message>
    <message>
        <source>&amp;Turn photos upright</source>
        <translation>Fotos &amp;aufrichten</translation>
    </message>
    <message>
        <source>Turn each photo the way the camera was held (its EXIF orientation) - NOT fast copy</source>
        <translation>Jedes Foto so drehen, wie die Kamera gehalten wurde (EXIF-Ausrichtung) – NICHT bei schneller Kopie</translation>
    </message>
    <message>
        <source>&amp;Keep camera data</source>
        <translation>&amp;Kameradaten behalten</translation>
    </message>
    <message>
        <source>Keep the camera&apos;s data (date, camera, GPS position) in each copy - NOT fast copy</source>
        <translation>Die Kameradaten (Datum, Kamera, GPS-Position) in jeder Kopie behalten – NICHT bei schneller Kopie</translation>
    </message>
    <message>
        <source>Keep file dat&amp;es</source>
        <translation>&amp;Dateidatum behalten</translation>
    </message>
    <message>
        <source>Give each copy the date and time of its source file</source>
        <translation>Jeder Kopie Datum und Uhrzeit ihrer Quelldatei geben</translation>
    </message>
    <message>
        <source>&amp;Never enlarge</source>
        <translation>&amp;Nie vergrößern</translation>
    </message>
    <message>
        <source>A user defined size never makes a photo larger than it is - NOT fast copy</source>
        <translation>Eine eigene Größe macht ein Foto nie größer, als es ist – NICHT bei schneller Kopie</translation>
    </message>
    <message>
        <source>Skip files that f&amp;ail</source>
        <translation>&amp;Fehlerhafte Dateien überspringen</translation>
    </message>
    <message>
        <source>Go on with the other photos when one cannot be copied, and list the failures at the end</source>
        <translation>Mit den anderen Fotos weitermachen, wenn eines nicht kopiert werden kann, und die Fehler am Ende auflisten</translation>
    </message>
    <message>
        <source>Add &amp;comments</source>
        <translation>Kommentare &amp;hinzufügen</translation>
    </message>
    <message>
        <source>Select to add comments to each processed image - NOT fast copy</source>
        <translation>Jedem verarbeiteten Bild einen Kommentar hinzufügen – NICHT bei schneller Kopie</translation>
    </message>
    <message>
        <source>Comment</source>
        <translation>Kommentar</translation>
    </message>
    <message>
        <source>Comments to be added</source>
        <translation>Hinzuzufügende Kommentare</translation>
    </message>
    <message>
        <source>Add photos…</source>
        <translation>Fotos hinzufügen…</translation>
    </message>
    <message>
        <source>Add folder…</source>
        <translation>Ordner hinzufügen…</translation>
    </message>
    <message>
        <source>Clear list</source>
        <translation>Liste leeren</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Alle auswählen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>Einfügen</translation>
    </message>
    <message>
        <source>Source files: JPEG, HEIC/HEIF, AVIF, PNG and WebP photos (copies are JPEG)</source>
        <translation>Quelldateien: Fotos als JPEG, HEIC/HEIF, AVIF, PNG und WebP (Kopien sind JPEG)</translation>
    </message>
</context>
<context>
    <name>quillmere::FolderDialog</name>
    <message>
        <source>Select Directory</source>
        <translation>Ordner wählen</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <source>The specified directory does not exist. Create it?</source>
        <translation>Der angegebene Ordner existiert nicht. Anlegen?</translation>
    </message>
    <message>
        <source>Directory &amp;Name:</source>
        <translation>Ordner&amp;name:</translation>
    </message>
</context>
<context>
    <name>quillmere::TForm1</name>
    <message>
        <source>Add photos</source>
        <translation>Fotos hinzufügen</translation>
    </message>
    <message>
        <source>Add folder</source>
        <translation>Ordner hinzufügen</translation>
    </message>
    <message>
        <source>Drop photos or folders here</source>
        <translation>Fotos oder Ordner hier ablegen</translation>
    </message>
    <message>
        <source>Details…</source>
        <translation>Details…</translation>
    </message>
    <message>
        <source>Stopped by an error after %1 of %2</source>
        <translation>Nach %1 von %2 durch einen Fehler angehalten</translation>
    </message>
    <message>
        <source>Stopped after %1 of %2</source>
        <translation>Nach %1 von %2 angehalten</translation>
    </message>
    <message>
        <source>1 copy written, %1 failed</source>
        <translation>1 Kopie geschrieben, %1 fehlgeschlagen</translation>
    </message>
    <message>
        <source>%1 copies written, %2 failed</source>
        <translation>%1 Kopien geschrieben, %2 fehlgeschlagen</translation>
    </message>
    <message>
        <source>1 copy written</source>
        <translation>1 Kopie geschrieben</translation>
    </message>
    <message>
        <source>%1 copies written</source>
        <translation>%1 Kopien geschrieben</translation>
    </message>
    <message>
        <source>1 of %1 photos was damaged and completed with grey (see details)</source>
        <translation>1 von %1 Fotos war beschädigt und wurde mit Grau ergänzt (siehe Details)</translation>
    </message>
    <message>
        <source>%1 of %2 photos were damaged and completed with grey (see details)</source>
        <translation>%1 von %2 Fotos waren beschädigt und wurden mit Grau ergänzt (siehe Details)</translation>
    </message>
    <message>
        <source>; %1 damaged, completed with grey (see details)</source>
        <translation>; %1 beschädigt, mit Grau ergänzt (siehe Details)</translation>
    </message>
    <message>
        <source>1 photo would replace its original. Replace it?</source>
        <translation>1 Foto würde sein Original ersetzen. Ersetzen?</translation>
    </message>
    <message>
        <source>%1 photos would replace their originals. Replace them?</source>
        <translation>%1 Fotos würden ihre Originale ersetzen. Ersetzen?</translation>
    </message>
    <message>
        <source>Nothing to copy: the list is empty</source>
        <translation>Nichts zu kopieren: Die Liste ist leer</translation>
    </message>
    <message>
        <source>Nothing copied: choose a destination folder first</source>
        <translation>Nichts kopiert: Bitte zuerst einen Zielordner wählen</translation>
    </message>
    <message>
        <source>1 file could not be copied:</source>
        <translation>1 Datei konnte nicht kopiert werden:</translation>
    </message>
    <message>
        <source>%1 files could not be copied:</source>
        <translation>%1 Dateien konnten nicht kopiert werden:</translation>
    </message>
    <message>
        <source>Total: %1 source files</source>
        <translation>Gesamt: %1 Quelldateien</translation>
    </message>
    <message>
        <source>1 photo was damaged and completed with grey:</source>
        <translation>1 Foto war beschädigt und wurde mit Grau ergänzt:</translation>
    </message>
    <message>
        <source>%1 photos were damaged and completed with grey:</source>
        <translation>%1 Fotos waren beschädigt und wurden mit Grau ergänzt:</translation>
    </message>
    <message>
        <source>No application could open the folder</source>
        <translation>Kein Programm konnte den Ordner öffnen</translation>
    </message>
    <message>
        <source>No application could open the photo</source>
        <translation>Kein Programm konnte das Foto öffnen</translation>
    </message>
</context>
</TS>
